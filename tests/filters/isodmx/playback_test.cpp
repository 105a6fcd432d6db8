// The ISO demultiplexer in a real Wine filter graph: File Source (Async), the
// filter, a recording sink on every output pin. Delivered samples are checked
// against ffprobe's packets of the same file.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include "filters/isodmx/isodmx.h"
#include "support/graph.h"
#include "support/host.h"
#include "support/media.h"
#include "tools/graphkit/playgraph.h"
#include "playcheck.h"

namespace {

using playcheck::NewIsoDmx;

struct Played {
    std::vector<media::Stream> streams;
    std::vector<media::Packet> packets;
    std::vector<PinResult> pins;
    HRESULT openResult = E_FAIL, playResult = E_FAIL;
};

Played Play(const std::string& file, const PlayOptions& options = PlayOptions()) {
    Played p;
    media::Probe(file, &p.streams, &p.packets);
    EnsureIsoStreamCheckBytes();
    PlayGraph g;
    p.openResult = g.Open(host::WinPath(file), NewIsoDmx());
    if (FAILED(p.openResult)) return p;
    p.playResult = g.Play(options);
    p.pins = g.Results();
    return p;
}

// Packets of one stream in decoding order.
std::vector<media::Packet> StreamPackets(const Played& p, int stream) {
    std::vector<media::Packet> out;
    for (const auto& k : p.packets)
        if (k.stream == stream) out.push_back(k);
    return out;
}

// Every delivered sample of pin i matches ffprobe's packet: size, payload, sync
// mark and decoding time counted from the first packet.
void ExpectSamplesMatchPackets(const Played& p, size_t pin, int stream) {
    SCOPED_TRACE("pin " + std::to_string(pin) + " stream " + std::to_string(stream));
    ASSERT_LT(pin, p.pins.size());
    const auto& samples = p.pins[pin].samples;
    const auto packets = StreamPackets(p, stream);
    ASSERT_EQ(samples.size(), packets.size());
    const media::Stream& s = p.streams[stream];
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(samples[i].size, packets[i].size);
        EXPECT_EQ(samples[i].md5, packets[i].md5);
        EXPECT_EQ(samples[i].sync, packets[i].key);
        const LONGLONG dts = packets[i].dts - packets[0].dts;
        const LONGLONG expect = dts * 10000000LL * s.timeBaseNum / s.timeBaseDen;
        EXPECT_NEAR((double)samples[i].start, (double)expect, 1.0);
        EXPECT_EQ(samples[i].discontinuity, i == 0);
    }
    EXPECT_EQ(p.pins[pin].endOfStreams, 1);
}

}  // namespace

TEST(Playback, H264WithBFramesAndAac) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const std::string file = media::Make("play-h264-aac.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
        "-c:v libx264 -g 12 -bf 2 -c:a aac -b:a 64k");
    ASSERT_FALSE(file.empty());
    Played p = Play(file);
    ASSERT_EQ(p.openResult, S_OK);
    ASSERT_EQ(p.playResult, S_OK);
    ASSERT_EQ(p.pins.size(), 2u);
    EXPECT_EQ(p.pins[0].name, L"Output 01");
    EXPECT_EQ(p.pins[1].name, L"Output 02");
    ExpectSamplesMatchPackets(p, 0, 0);
    ExpectSamplesMatchPackets(p, 1, 1);
}

#include "fixtures.h"

// Timed text: the pin delivers the text behind its 2-byte length, and never
// more than the sample holds, whatever the length says.
TEST(Playback, TimedTextDropsItsLengthPrefix) {
    graph::ComScope com;
    TrackSpec t;
    t.mediaHeader = "nmhd";
    t.entryCode = "tx3g";
    t.stts = { { 2, 1000 } };
    t.stsc = { { 1, 2, 1 } };
    t.sizes = { 12, 6 };
    t.offsets = { 0 };
    std::vector<uint8_t> file = MovieFile({ t });
    t.offsets = { file.size() + 8 };
    file = MovieFile({ t });
    BoxWriter mdat;
    mdat.begin("mdat").u16(5).str("hello", false).str("junk!", false).u16(0xFFFF).str("abcd", false).end();
    file.insert(file.end(), mdat.data().begin(), mdat.data().end());
    const std::string path = host::ScratchDir() + "/timedtext.mp4";
    ASSERT_TRUE(host::WriteFile(path, file));
    Played p = Play(path);
    ASSERT_EQ(p.openResult, S_OK);
    ASSERT_EQ(p.pins.size(), 1u);
    EXPECT_EQ(p.pins[0].name, L"~Output 01");  // subtitle pins are hidden
    ASSERT_EQ(p.pins[0].samples.size(), 2u);
    EXPECT_EQ(p.pins[0].samples[0].size, 5);
    EXPECT_EQ(p.pins[0].samples[0].md5, Md5Hex((const BYTE*)"hello", 5));
    EXPECT_EQ(p.pins[0].samples[1].size, 4);
    EXPECT_EQ(p.pins[0].samples[1].md5, Md5Hex((const BYTE*)"abcd", 4));
}

// The recording sinks (those of the player too) hash every payload: a minute of
// 60,000 small samples plays to its end within the default limit, each one hashed.
TEST(Playback, SixtyThousandSamplesHashedWithinTheLimit) {
    graph::ComScope com;
    const uint32_t n = 60000, size = 16;
    TrackSpec t;
    t.stts = { { n, 1 } };
    t.stsc = { { 1, n, 1 } };
    t.constantSize = size;
    t.duration = n;
    auto movie = [&] {
        BoxWriter w;
        WriteFtyp(w);
        w.begin("moov");
        WriteMvhd(w, 1000, n);
        WriteTrak(w, t);
        w.end();
        return w.data();
    };
    t.offsets = { 0 };
    t.offsets = { movie().size() + 8 };
    std::vector<uint8_t> file = movie();
    BoxWriter mdat;
    mdat.begin("mdat");
    for (uint32_t i = 0; i < n; ++i) mdat.u32(i).u32(~i).u32(i * 7).u32(0x5A5A5A5A);
    mdat.end();
    file.insert(file.end(), mdat.data().begin(), mdat.data().end());
    const std::string path = host::ScratchDir() + "/many_samples.m4a";
    ASSERT_TRUE(host::WriteFile(path, file));
    Played p = Play(path);
    ASSERT_EQ(p.openResult, S_OK);
    ASSERT_EQ(p.playResult, S_OK);
    ASSERT_EQ(p.pins.size(), 1u);
    ASSERT_EQ(p.pins[0].samples.size(), n);
    const size_t data = file.size() - (size_t)n * size;
    for (uint32_t i : { 0u, 1u, n / 2, n - 1 })
        EXPECT_EQ(p.pins[0].samples[i].md5, Md5Hex(&file[data + (size_t)i * size], size)) << i;
}
