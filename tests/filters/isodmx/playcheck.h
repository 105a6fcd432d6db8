// Helpers for the end-to-end playback tests: play a file through a real Wine
// graph (File Source (Async) -> ISO demultiplexer -> recording sinks) and
// compare what the pins delivered with ffprobe's packets of the same file.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "filters/isodmx/isodmx.h"
#include "support/graph.h"
#include "support/host.h"
#include "support/media.h"
#include "tools/graphkit/playgraph.h"

namespace playcheck {

inline CComPtr<IBaseFilter> NewIsoDmx() {
    HRESULT hr = S_OK;
    CUnknown* unk = CIsoDmx::CreateInstance(nullptr, &hr);
    CComPtr<IBaseFilter> f;
    if (unk) unk->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f);
    return f;
}

// ffprobe's view of a file: streams and packets per stream (decoding order),
// with times in 100-ns units counted from each stream's first packet.
struct Probed {
    std::vector<media::Stream> streams;
    std::vector<std::vector<media::Packet>> packets;  // per stream
    bool ok = false;

    LONGLONG Time(int stream, size_t i) const {
        const media::Stream& s = streams[stream];
        const auto& k = packets[stream];
        return (k[i].dts - k[0].dts) * 10000000LL * s.timeBaseNum / s.timeBaseDen;
    }
    LONGLONG End(int stream, size_t i) const {
        const media::Stream& s = streams[stream];
        const auto& k = packets[stream];
        const int64_t end = i + 1 < k.size() ? k[i + 1].dts : k[i].dts + k[i].duration;
        return (end - k[0].dts) * 10000000LL * s.timeBaseNum / s.timeBaseDen;
    }
};

inline Probed Probe(const std::string& file) {
    Probed p;
    std::vector<media::Packet> all;
    p.ok = media::Probe(file, &p.streams, &all);
    p.packets.resize(p.streams.size());
    for (const auto& k : all)
        if (k.stream >= 0 && (size_t)k.stream < p.packets.size()) p.packets[k.stream].push_back(k);
    return p;
}

// Opens file in a PlayGraph (checks registered first).
inline HRESULT Open(PlayGraph& g, const std::string& file) {
    EnsureIsoStreamCheckBytes();
    return g.Open(host::WinPath(file), NewIsoDmx());
}

// Every delivered sample matches ffprobe's packet at the same index: size,
// payload MD5, sync mark and decoding time from the first packet.
inline void ExpectAllPackets(const Probed& p, const PinResult& pin, int stream) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    const auto& samples = pin.samples;
    const auto& packets = p.packets[stream];
    ASSERT_EQ(samples.size(), packets.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(samples[i].size, packets[i].size);
        EXPECT_EQ(samples[i].md5, packets[i].md5);
        EXPECT_EQ(samples[i].sync, packets[i].key);
        EXPECT_NEAR((double)samples[i].start, (double)p.Time(stream, i), 1.0);
        EXPECT_EQ(samples[i].discontinuity, i == 0);
    }
    EXPECT_EQ(pin.endOfStreams, 1);
}

// Two pins delivered the same samples: sizes, payloads, times and marks.
inline void ExpectSameSamples(const std::vector<SinkSample>& got, const std::vector<SinkSample>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(got[i].size, want[i].size);
        EXPECT_EQ(got[i].md5, want[i].md5);
        EXPECT_EQ(got[i].start, want[i].start);
        EXPECT_EQ(got[i].stop, want[i].stop);
        EXPECT_EQ(got[i].sync, want[i].sync);
        EXPECT_EQ(got[i].discontinuity, want[i].discontinuity);
    }
}

}  // namespace playcheck
