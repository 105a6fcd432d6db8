// Test pictures made by ImageMagick on the host at test time, and the Python
// references that check what the kernel produced.
//
// Pictures come from ImageMagick's built-in images ("rose:", "logo:", "wizard:",
// "-size 640x480 -seed 7 plasma:", "gradient:"), cached in build/pictures. A test
// writes what the kernel produced to files under host::ScratchDir() and runs a
// reference script (kept beside the test sources) that compares and exits 0 on
// a match, printing why otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;               // samples per pixel
    int bytesPerSample = 1;         // 1 or 2 (little-endian)
    std::vector<uint8_t> samples;   // rows top-down, no padding
    const uint8_t* Row(int y) const { return samples.data() + (size_t)y * width * channels * bytesPerSample; }
};

// ImageMagick's converter on the host ("convert-im6.q16").
std::string Convert();
// Makes a picture with "convert <imArgs> -depth <depth> <map>:file" and reads it.
// map is an ImageMagick raw format: "rgb", "bgr", "rgba", "bgra", "gray", ...;
// depth 8 or 16. False when ImageMagick is missing or fails.
bool Load(const std::string& imArgs, const std::string& map, Picture* out, int depth = 8);
// Makes build/pictures/<name> with "convert <imArgs> <name's format>" unless it exists;
// returns its host path, or "" on failure (for BMP, PNG and other files). A format
// ("bmp3", "bmp2") is put before the output name; empty: taken from its extension.
std::string MakeFile(const std::string& name, const std::string& imArgs, const std::string& format = "");

}  // namespace pictures

namespace reference {

// Debian's Python with numpy, scipy, Pillow and OpenCV.
const char* const PYTHON = "/usr/bin/python3";
// True when the host has that Python with numpy.
bool Have();
// Runs a reference script (path relative to the source tree) with the arguments
// (already quoted for the shell); gives its exit status and what it printed.
int Run(const std::string& script, const std::string& args, std::string* output);

}  // namespace reference

// Fails the current test with the script's output unless it exits 0.
#define EXPECT_REFERENCE(script, args)                                        \
    do {                                                                      \
        std::string refOutput_;                                               \
        int refStatus_ = reference::Run((script), (args), &refOutput_);       \
        EXPECT_EQ(refStatus_, 0) << (script) << ": " << refOutput_;           \
    } while (0)

#define REQUIRE_REFERENCE()                                                              \
    do {                                                                                 \
        if (!reference::Have()) GTEST_SKIP() << "the host's Python references are missing"; \
    } while (0)
