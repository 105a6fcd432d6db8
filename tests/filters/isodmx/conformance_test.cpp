// Files made by the host's ffmpeg, played through a real Wine graph: every
// delivered sample is checked against ffprobe's packets (size, payload MD5,
// sync mark, decoding time from the first packet).
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include "playcheck.h"

using namespace playcheck;

namespace {

const char* kVideo = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";
const char* kVideo2 = "-f lavfi -i testsrc2=size=128x96:rate=15:duration=2 ";
const char* kAudio = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
const char* kAudio2 = "-f lavfi -i sine=frequency=660:sample_rate=22050:duration=2 ";

// How a pin's delivery is compared with its stream.
enum class Check {
    Packets,     // sample by sample: size, MD5, sync, time
    Pcm,         // one byte stream (the pin may deliver whole-chunk runs)
    PcmSwapped,  // big-endian 16-bit PCM: delivered with the bytes of every word swapped
    Text,        // timed text: the packet without its 2-byte length prefix
};

struct Case {
    const char* name;
    const char* file;
    std::string args;
    std::vector<std::pair<const wchar_t*, Check>> pins;  // in track order, pin i <- stream i
    int rotation = 0;  // expected IVXVideoRotation of pin 0 (video cases)
};

std::vector<Case> Cases() {
    std::vector<Case> c;
    c.push_back({ "H265", "conf-h265.mp4",
                  std::string(kVideo) + "-c:v libx265 -x265-params log-level=none:keyint=10:bframes=2 -tag:v hvc1",
                  { { L"Output 01", Check::Packets } } });
    c.push_back({ "Mpeg4Part2", "conf-mp4v.mp4", std::string(kVideo) + kAudio + "-c:v mpeg4 -g 10 -bf 1 -c:a aac",
                  { { L"Output 01", Check::Packets }, { L"Output 02", Check::Packets } } });
    c.push_back({ "MjpegInMov", "conf-mjpeg.mov", std::string(kVideo) + "-c:v mjpeg -q:v 5 -f mov",
                  { { L"Output 01", Check::Packets } } });
    c.push_back({ "PcmLittleEndianInMov", "conf-sowt.mov", std::string(kAudio) + "-c:a pcm_s16le -ac 2 -f mov",
                  { { L"Output 01", Check::Pcm } } });
    c.push_back({ "PcmBigEndianInMov", "conf-twos.mov", std::string(kAudio) + "-c:a pcm_s16be -ac 1 -f mov",
                  { { L"Output 01", Check::PcmSwapped } } });
    c.push_back({ "ThreeGp", "conf-3gp.3gp", std::string(kVideo) + kAudio + "-c:v h263 -g 10 -c:a aac -ar 16000 -ac 1 -f 3gp",
                  { { L"Output 01", Check::Packets }, { L"Output 02", Check::Packets } } });
    c.push_back({ "M4a", "conf-audio.m4a", std::string(kAudio) + "-c:a aac -b:a 96k -f ipod",
                  { { L"Output 01", Check::Packets } } });
    c.push_back({ "SeveralTracks", "conf-multi.mp4",
                  std::string(kVideo) + kVideo2 + kAudio + kAudio2 +
                      "-map 0 -map 1 -map 2 -map 3 -c:v libx264 -g 10 -bf 2 -c:a aac",
                  { { L"Output 01", Check::Packets }, { L"Output 02", Check::Packets },
                    { L"Output 03", Check::Packets }, { L"Output 04", Check::Packets } } });
    // This ffmpeg writes no rotation matrix itself: the test puts one into a copy (RotatedCopy).
    c.push_back({ "Rotation90", "conf-rotate.mp4", std::string(kVideo) + "-c:v libx264 -g 10",
                  { { L"Output 01", Check::Packets } }, 90 });
    return c;
}

// The stream's raw bytes as ffmpeg copies them out of the file.
std::vector<uint8_t> RawStream(const std::string& file, int stream) {
    const std::string out = host::ScratchDir() + "/raw-" + std::to_string(stream) + ".bin";
    std::vector<uint8_t> data;
    if (host::Run("ffmpeg -nostdin -y -loglevel error -i " + host::Quote(file) + " -map 0:" + std::to_string(stream) +
                  " -c copy -f data " + host::Quote(out)) == 0)
        host::ReadFile(out, &data);
    return data;
}

void ExpectPcm(const std::string& file, const Probed& p, const PinResult& pin, int stream, bool swapped) {
    SCOPED_TRACE("pcm stream " + std::to_string(stream));
    std::vector<uint8_t> expect = RawStream(file, stream);
    ASSERT_FALSE(expect.empty());
    if (swapped)
        for (size_t i = 0; i + 1 < expect.size(); i += 2) std::swap(expect[i], expect[i + 1]);
    std::vector<uint8_t> got;
    for (const auto& s : pin.samples) got.insert(got.end(), s.data.begin(), s.data.end());
    ASSERT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
    // Runs follow each other without gaps, from 0 to the stream's length.
    const media::Stream& st = p.streams[stream];
    const int frameBytes = 2 * st.channels;
    ASSERT_FALSE(pin.samples.empty());
    EXPECT_EQ(pin.samples[0].start, 0);
    LONGLONG bytes = 0;
    for (size_t i = 0; i < pin.samples.size(); ++i) {
        const auto& s = pin.samples[i];
        const LONGLONG at = bytes / frameBytes * 10000000LL / st.sampleRate;
        EXPECT_NEAR((double)s.start, (double)at, 1.0) << "run " << i;
        EXPECT_TRUE(s.sync);
        bytes += s.size;
    }
    EXPECT_NEAR((double)pin.samples.back().stop, (double)(bytes / frameBytes * 10000000LL / st.sampleRate), 1.0);
    EXPECT_EQ(pin.endOfStreams, 1);
}

void ExpectText(const Probed& p, const PinResult& pin, int stream) {
    SCOPED_TRACE("text stream " + std::to_string(stream));
    const auto& packets = p.packets[stream];
    ASSERT_EQ(pin.samples.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(pin.samples[i].size, packets[i].size - 2) << "sample " << i;
        EXPECT_NEAR((double)pin.samples[i].start, (double)p.Time(stream, i), 1.0) << "sample " << i;
    }
    EXPECT_EQ(pin.endOfStreams, 1);
}

// A copy of file whose first track header carries the matrix of a quarter turn
// (a = 0, b = 1, c = -1, d = 0 in 16.16), as a player rotating by 90 degrees writes it.
std::string RotatedCopy(const std::string& file) {
    std::vector<uint8_t> d;
    if (!host::ReadFile(file, &d)) return "";
    const uint8_t tag[4] = { 't', 'k', 'h', 'd' };
    auto it = std::search(d.begin(), d.end(), tag, tag + 4);
    if (it == d.end() || it + 4 + 80 > d.end() || it[4] != 0) return "";  // version 0 header only
    uint8_t* m = &*(it + 4 + 4 + 20 + 8 + 8);
    // { a b u; c d v; x y w }: a, b, u, c, d in file order.
    const uint32_t matrix[5] = { 0, 0x10000, 0, 0xFFFF0000, 0 };
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) m[i * 4 + b] = (uint8_t)(matrix[i] >> (24 - 8 * b));
    const std::string out = host::ScratchDir() + "/rotated-90.mp4";
    return host::WriteFile(out, d) ? out : "";
}

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, PlaysLikeFfprobeSeesIt) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const Case& c = GetParam();
    std::string file = media::Make(c.file, c.args);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make " << c.file;
    if (c.rotation == 90) file = RotatedCopy(file);
    ASSERT_FALSE(file.empty());
    const Probed p = Probe(file);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), c.pins.size());

    PlayGraph g;
    ASSERT_EQ(Open(g, file), S_OK) << g.failedStep;
    ASSERT_EQ(g.outputs.size(), c.pins.size());
    if (c.rotation) {
        CComPtr<IVXVideoRotation> rot;
        ASSERT_EQ(g.outputs[0]->QueryInterface(IID_IVXVideoRotation, (void**)&rot), S_OK);
        int degrees = -1;
        EXPECT_EQ(rot->GetRotation(&degrees), S_OK);
        EXPECT_EQ(degrees, c.rotation);
    }
    PlayOptions o;
    o.keepData = true;
    ASSERT_EQ(g.Play(o), S_OK);
    const auto pins = g.Results();
    for (size_t i = 0; i < c.pins.size(); ++i) {
        EXPECT_EQ(pins[i].name, c.pins[i].first);
        switch (c.pins[i].second) {
        case Check::Packets: ExpectAllPackets(p, pins[i], (int)i); break;
        case Check::Pcm: ExpectPcm(file, p, pins[i], (int)i, false); break;
        case Check::PcmSwapped: ExpectPcm(file, p, pins[i], (int)i, true); break;
        case Check::Text: ExpectText(p, pins[i], (int)i); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FfmpegFiles, Conformance, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A video track with a mov_text track: the text pin is hidden ("~Output 02")
// and delivers each text without its 2-byte length.
TEST(ConformanceText, MovTextTrack) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const std::string srt = host::ScratchDir() + "/subs.srt";
    const char* text = "1\n00:00:00,200 --> 00:00:00,900\nHello there\n\n2\n00:00:01,000 --> 00:00:01,500\nSecond line!\n\n";
    ASSERT_TRUE(host::WriteFile(srt, std::vector<uint8_t>(text, text + strlen(text))));
    const std::string file =
        media::Make("conf-movtext.mp4", std::string(kVideo) + "-i " + host::Quote(srt) + " -map 0 -map 1 -c:v libx264 -g 10 -c:s mov_text");
    ASSERT_FALSE(file.empty());
    const Probed p = Probe(file);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 2u);
    ASSERT_EQ(p.streams[1].codecType, "subtitle");
    PlayGraph g;
    ASSERT_EQ(Open(g, file), S_OK) << g.failedStep;
    ASSERT_EQ(g.outputs.size(), 2u);
    ASSERT_EQ(g.Play(PlayOptions()), S_OK);
    const auto pins = g.Results();
    EXPECT_EQ(pins[0].name, L"Output 01");
    EXPECT_EQ(pins[1].name, L"~Output 02");
    ExpectAllPackets(p, pins[0], 0);
    ExpectText(p, pins[1], 1);
}

}  // namespace
