/*
 * Makes test pictures with ImageMagick and runs the Python scripts that judge results. Load
 * converts to a raw file in the scratch folder, reads it into memory and deletes it, while
 * MakeFile keeps its encoded output in the build folder for later runs. In the reference part,
 * Have checks once for Python with numpy, and Run returns a script's exit status together with its
 * text.
 */
#include "support/pictures.h"
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include "support/host.h"

namespace pictures {

std::string Convert() { return "convert-im6.q16"; }

bool Load(const std::string& imArgs, const std::string& map, Picture* out, int depth) {
    static int counter = 0;
    const std::string file = host::ScratchDir() + "/picture-" + std::to_string(counter++) + "." + map;
    // Raw output has no header, so the dimensions are asked for in a separate run first.
    std::string size;
    if (!host::Capture(Convert() + " " + imArgs + " -format '%w %h' info:", &size)) return false;
    int w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%d %d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
    if (host::Run(Convert() + " " + imArgs + " -depth " + std::to_string(depth) + " " + map + ":" +
                  host::Quote(file)) != 0)
        return false;
    std::vector<uint8_t> data;
    bool ok = host::ReadFile(file, &data);
    DeleteFileW(host::WinPath(file).c_str());
    if (!ok) return false;
    const int bytes = depth > 8 ? 2 : 1;
    const size_t pixels = (size_t)w * h;
    // The channel count follows from the file size: a 2x2 "rgb" picture at depth 16 has 24 bytes,
    // and 24 / (4 * 2) gives 3. A remainder means the data does not fit the dimensions.
    if (data.empty() || data.size() % (pixels * bytes) != 0) return false;
    out->width = w;
    out->height = h;
    out->bytesPerSample = bytes;
    out->channels = (int)(data.size() / (pixels * bytes));
    out->samples.swap(data);
    if (bytes == 2) {
        // ImageMagick writes raw 16-bit samples most significant byte first.
        for (size_t i = 0; i + 1 < out->samples.size(); i += 2) std::swap(out->samples[i], out->samples[i + 1]);
    }
    return true;
}

std::string MakeFile(const std::string& name, const std::string& imArgs, const std::string& format) {
    const std::string dir = host::BuildDir() + "/pictures";
    const std::string out = dir + "/" + name;
    if (GetFileAttributesW(host::WinPath(out).c_str()) != INVALID_FILE_ATTRIBUTES) return out;
    // Test programs run side by side: write aside, then rename into place.
    const std::string tmp = dir + "/.tmp-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    const std::string cmd = "mkdir -p " + host::Quote(dir) + " && " + Convert() + " " + imArgs + " " +
                            host::Quote((format.empty() ? "" : format + ":") + tmp) + " && mv -f " + host::Quote(tmp) + " " + host::Quote(out);
    if (host::Run(cmd) != 0) {
        host::Run("rm -f " + host::Quote(tmp));
        return "";
    }
    return out;
}

}  // namespace pictures

namespace reference {

bool Have() {
    static int have = -1;
    if (have < 0) have = host::Run(std::string(PYTHON) + " -c 'import numpy' 2>/dev/null") == 0;
    return have == 1;
}

int Run(const std::string& script, const std::string& args, std::string* output) {
    // The closing echo prints the script's status into the captured text, since Capture reports
    // only success or failure.
    const std::string cmd = std::string(PYTHON) + " " + host::Quote(std::string(VORN_SOURCE_DIR) + "/" + script) +
                            " " + args + " 2>&1; echo \"#status=$?\"";
    std::string out;
    host::Capture(cmd, &out);
    int status = -1;
    // The last marker is the one added by the shell, even if the script printed the same text.
    // "bad row", a newline and "#status=1" give status 1 and leave the first line as output;
    // without a marker the status stays -1.
    const size_t at = out.rfind("#status=");
    if (at != std::string::npos) {
        status = std::atoi(out.c_str() + at + 8);
        out.erase(at);
    }
    if (output) *output = out;
    return status;
}

}  // namespace reference
