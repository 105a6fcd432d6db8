// Real media made with the host's ffmpeg at test time, cached in the build
// folder, and ffprobe's view of their packets for comparison.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace media {
bool HaveFfmpeg();
// Makes build/media/<name> with "ffmpeg -y <args> <output>" unless it exists; returns its host
// path, or "" when ffmpeg is missing or fails. args may use lavfi sources (-f lavfi -i testsrc=...).
std::string Make(const std::string& name, const std::string& ffmpegArgs);

struct Packet {
    int stream = -1;
    int64_t pts = INT64_MIN, dts = INT64_MIN, duration = 0;
    int64_t pos = -1;
    int64_t size = 0;
    bool key = false;
    std::string md5;  // data_hash without the "MD5:" prefix
};
struct Stream {
    int index = -1;
    std::string codecType;  // video, audio, subtitle, data
    std::string codecName;
    std::string codecTag;   // e.g. avc1
    int64_t timeBaseNum = 0, timeBaseDen = 0;  // the stream's time base
    int width = 0, height = 0, sampleRate = 0, channels = 0;
};
// ffprobe's packets (edit lists ignored) and streams of a file; false when ffprobe fails.
bool Probe(const std::string& hostPath, std::vector<Stream>* streams, std::vector<Packet>* packets);
}  // namespace media

// Skips the current test when ffmpeg cannot be had.
#define REQUIRE_FFMPEG() \
    do { if (!media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"; } while (0)
