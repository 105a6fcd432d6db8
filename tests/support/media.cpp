/*
 * Produces test clips with ffmpeg and reads back their streams and packets through ffprobe. Make
 * returns a cached file or encodes a new one by way of a temporary name. Probe runs ffprobe once
 * for streams and once for packets, as asked, and turns each output line into a struct by
 * splitting it with Fields and converting numbers with ToInt. All host work goes through host::Run
 * and host::Capture, which block until the command ends.
 */
#include "support/media.h"
#include "support/host.h"
#include <windows.h>
#include <cstdlib>
#include <map>
#include <sstream>

namespace media {

bool HaveFfmpeg() {
    // -1 means not yet checked; afterwards 0 or 1 is kept, so the host shell is started for this
    // only once per program.
    static int have = -1;
    if (have < 0) have = host::Run("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
    return have == 1;
}

std::string Make(const std::string& name, const std::string& ffmpegArgs) {
    if (!HaveFfmpeg()) return "";
    const std::string dir = host::BuildDir() + "/media";
    const std::string out = dir + "/" + name;
    // The name alone decides: an existing file is returned even if ffmpegArgs differ, so changed
    // arguments need a new name.
    if (GetFileAttributesW(host::WinPath(out).c_str()) != INVALID_FILE_ATTRIBUTES) return out;
    // Test programs run side by side: write aside, then rename into place.
    const std::string ext = name.substr(name.find_last_of('.') == std::string::npos ? name.size() : name.find_last_of('.'));
    // The name goes last to keep its extension, from which ffmpeg picks the container: process 40
    // and clip.mp4 give .tmp-40-clip.mp4.
    const std::string tmp = dir + "/.tmp-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    const std::string cmd = "mkdir -p " + host::Quote(dir) + " && ffmpeg -nostdin -y -loglevel error " + ffmpegArgs +
                            " " + host::Quote(tmp) + " && mv -f " + host::Quote(tmp) + " " + host::Quote(out);
    (void)ext;
    if (host::Run(cmd) != 0) {
        host::Run("rm -f " + host::Quote(tmp));
        return "";
    }
    return out;
}

namespace {
int64_t ToInt(const std::string& s, int64_t dflt) {
    if (s.empty() || s == "N/A") return dflt;
    return std::strtoll(s.c_str(), nullptr, 10);
}
// Splits a line such as "index=0|codec_type=video" into index -> 0 and codec_type -> video. Each
// piece is cut at its first '=', and pieces without one are dropped.
std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> f;
    std::stringstream ss(line);
    std::string kv;
    while (std::getline(ss, kv, '|')) {
        size_t eq = kv.find('=');
        if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return f;
}
}  // namespace

// Either pointer may be null to skip that query. A list is cleared only after its own ffprobe run
// succeeds, so when the packet query fails, streams may already be filled although the result is
// false.
bool Probe(const std::string& hostPath, std::vector<Stream>* streams, std::vector<Packet>* packets) {
    const std::string q = host::Quote(hostPath);
    std::string text;
    if (streams) {
        if (!host::Capture("ffprobe -v error -ignore_editlist 1 -show_entries "
                           "stream=index,codec_type,codec_name,codec_tag_string,time_base,width,height,sample_rate,channels "
                           "-of compact=p=0 " + q, &text))
            return false;
        streams->clear();
        std::stringstream ss(text);
        std::string line;
        while (std::getline(ss, line)) {
            auto f = Fields(line);
            if (!f.count("index")) continue;
            Stream s;
            s.index = (int)ToInt(f["index"], -1);
            s.codecType = f["codec_type"];
            s.codecName = f["codec_name"];
            s.codecTag = f["codec_tag_string"];
            const std::string tb = f["time_base"];
            size_t slash = tb.find('/');
            // "1/90000" gives 1 and 90000; without a slash both stay 0.
            if (slash != std::string::npos) {
                s.timeBaseNum = ToInt(tb.substr(0, slash), 0);
                s.timeBaseDen = ToInt(tb.substr(slash + 1), 0);
            }
            s.width = (int)ToInt(f["width"], 0);
            s.height = (int)ToInt(f["height"], 0);
            s.sampleRate = (int)ToInt(f["sample_rate"], 0);
            s.channels = (int)ToInt(f["channels"], 0);
            streams->push_back(s);
        }
    }
    if (packets) {
        if (!host::Capture("ffprobe -v error -ignore_editlist 1 -show_data_hash MD5 -show_entries "
                           "packet=stream_index,pts,dts,duration,size,pos,flags,data_hash -of compact=p=0 " + q, &text))
            return false;
        packets->clear();
        std::stringstream ss(text);
        std::string line;
        while (std::getline(ss, line)) {
            auto f = Fields(line);
            if (!f.count("stream_index")) continue;
            Packet p;
            p.stream = (int)ToInt(f["stream_index"], -1);
            // Timestamps can be zero or negative, so a missing one ("N/A") is marked with
            // INT64_MIN instead.
            p.pts = ToInt(f["pts"], INT64_MIN);
            p.dts = ToInt(f["dts"], INT64_MIN);
            p.duration = ToInt(f["duration"], 0);
            p.size = ToInt(f["size"], 0);
            p.pos = ToInt(f["pos"], -1);
            p.key = f["flags"].find('K') != std::string::npos;
            std::string h = f["data_hash"];
            p.md5 = h.rfind("MD5:", 0) == 0 ? h.substr(4) : h;
            packets->push_back(p);
        }
    }
    return true;
}

}  // namespace media
