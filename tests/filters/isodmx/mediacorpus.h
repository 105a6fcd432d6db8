// The real files the ISO tests make with the host's ffmpeg: plain movies of
// the common codec and container mixes, and fragmented ones.
#pragma once
#include <string>
#include <vector>

namespace corpus {

struct MediaCase {
    const char* name;
    std::string args;  // ffmpeg arguments before the output name
    bool fragmented;
};

inline const char* kVideo = "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 ";
inline const char* kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 ";

inline std::vector<MediaCase> PlainFiles() {
    const std::string v = kVideo, a = kTone;
    return {
        { "h264_aac.mp4", v + a + "-c:v libx264 -bf 3 -g 12 -c:a aac -b:a 64k", false },
        { "h264_aac_faststart.mp4", v + a + "-c:v libx264 -bf 2 -g 25 -c:a aac -movflags +faststart", false },
        { "h265_aac.mp4", v + a + "-c:v libx265 -tag:v hvc1 -x265-params bframes=3:log-level=error -c:a aac", false },
        { "h264_pcm_be.mov", v + a + "-c:v libx264 -bf 2 -c:a pcm_s16be -ac 2", false },
        { "h264_pcm_le_faststart.mov", v + a + "-c:v libx264 -c:a pcm_s16le -ac 2 -movflags +faststart", false },
        { "h264_aac.3gp", v + a + "-c:v libx264 -bf 1 -c:a aac -ar 48000 -ac 1", false },
        { "four_tracks.mp4",
          v + a + "-f lavfi -i testsrc2=size=160x120:rate=30:duration=3 "
                  "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=3 "
                  "-map 0 -map 1 -map 2 -map 3 -c:v libx264 -bf 2 -c:a aac",
          false },
    };
}

inline std::vector<MediaCase> FragmentedFiles() {
    const std::string in = "-f lavfi -i testsrc=size=160x120:rate=25:duration=12 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 "
                           "-c:v libx264 -bf 2 -g 25 -c:a aac -b:a 64k ";
    return {
        { "frag_moof.mp4", in + "-movflags frag_keyframe+empty_moov", true },
        { "frag_ismv.ismv", in + "-f ismv", true },
        // track fragments without base offsets: each takes its data behind the previous one's
        { "frag_omit_tfhd.mp4", in + "-movflags frag_keyframe+empty_moov+omit_tfhd_offset", true },
        // the first fragment's samples in the movie box, the others in fragments
        { "frag_in_moov.mp4", in + "-movflags frag_keyframe", true },
    };
}

inline std::vector<MediaCase> AllFiles() {
    std::vector<MediaCase> all = PlainFiles();
    for (auto& c : FragmentedFiles()) all.push_back(c);
    return all;
}

}  // namespace corpus
