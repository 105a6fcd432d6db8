// Files made by ffmpeg, parsed through a file source and a cached reader, and
// every sample's position, size and decoding time checked against ffprobe.
#include <gtest/gtest.h>
#include <algorithm>
#include "filters/isodmx/isodmx.h"
#include "support/host.h"
#include "support/media.h"
#include "mediacorpus.h"

namespace {
// Merges byte ranges that touch into runs.
std::vector<std::pair<int64_t, int64_t>> Merge(std::vector<std::pair<int64_t, int64_t>> r) {
    // Sorting by offset brings neighbouring ranges together, so a single pass can join them:
    // {200,10}, {100,20}, {120,30} becomes {100,50}, {200,10}.
    std::sort(r.begin(), r.end());
    std::vector<std::pair<int64_t, int64_t>> out;
    for (auto& x : r) {
        // Only an exact touch joins two ranges. A gap or an overlap starts a new run, so bytes
        // that are missing or delivered twice still show up when two merged lists are compared.
        if (!out.empty() && out.back().first + out.back().second == x.first) out.back().second += x.second;
        else out.push_back(x);
    }
    return out;
}
}  // namespace

TEST(RealMedia, EverySampleMatchesFfprobe) {
    REQUIRE_FFMPEG();
    for (const corpus::MediaCase& c : corpus::PlainFiles()) {
        SCOPED_TRACE(c.name);
        const std::string path = media::Make(c.name, c.args);
        ASSERT_FALSE(path.empty());
        std::vector<media::Stream> streams;
        std::vector<media::Packet> packets;
        ASSERT_TRUE(media::Probe(path, &streams, &packets));

        CIsoDmxSourceList sources;
        ASSERT_EQ(CIsoDmx::OpenSourceByName(host::WinPath(path).c_str(), 0, &sources), S_OK);
        CIsoDmxSource* src = sources.Get(0);
        ASSERT_EQ(src->ParseFile(), S_OK);
        ASSERT_EQ(src->ReadFragmentIndex(), S_OK);
        // The loop below uses one index for both lists, so tracks must come in ffprobe's stream
        // order and none may be skipped.
        ASSERT_EQ(src->GetTrackCount(), streams.size());
        ASSERT_NE(src->m_movieHeader, nullptr);
        EXPECT_GT(src->m_movieHeader->m_duration, 0);

        for (size_t si = 0; si < streams.size(); ++si) {
            const media::Stream& st = streams[si];
            SCOPED_TRACE("stream " + std::to_string(si) + " " + st.codecName);
            trakBox* t = src->GetTrack(si);
            EXPECT_EQ(t->m_trackId, si + 1);
            EXPECT_EQ(t->m_handlerKind, (DWORD)(st.codecType == "video" ? TRAK_HANDLER_VIDEO : TRAK_HANDLER_AUDIO));
            EXPECT_TRUE(t->m_sampleEntryPresent);
            // The denominator equals the track's timescale only when the time base is 1/n, so
            // other time bases are not compared.
            if (st.timeBaseNum == 1) { EXPECT_EQ((int64_t)t->m_timescale, st.timeBaseDen); }
            std::vector<const media::Packet*> mine;
            for (auto& p : packets)
                if (p.stream == (int)si) mine.push_back(&p);
            ASSERT_FALSE(mine.empty());
            const DWORD code = t->m_sampleEntryHeader.m_type;
            const bool pcm = code == IsoFourCC("twos") || code == IsoFourCC("sowt");
            LONGLONG start, stop, pos, bytes;
            DWORD count;
            if (!pcm) {
                LONGLONG start0 = 0;
                for (size_t k = 0; k < mine.size(); ++k) {
                    SCOPED_TRACE("sample " + std::to_string(k));
                    ASSERT_EQ(t->GetSample((LONGLONG)k, &start, &stop, &pos, &bytes, &count), S_OK);
                    if (k == 0) start0 = start;
                    ASSERT_EQ(pos, mine[k]->pos);
                    ASSERT_EQ(bytes, mine[k]->size);
                    ASSERT_EQ(count, 1u);
                    // ffprobe may count from another origin than the track, for example below zero
                    // when frames are reordered. Both sides are therefore measured from their
                    // first sample: packet times -1024 and 0 match track times 0 and 1024.
                    ASSERT_EQ(start - start0, mine[k]->dts - mine[0]->dts);
                    ASSERT_GT(stop, start);
                }
                // Indexes are zero-based, so the packet count is the first index past the end, and
                // that lookup must answer S_FALSE rather than an error.
                EXPECT_EQ(t->GetSample((LONGLONG)mine.size(), &start, &stop, &pos, &bytes, &count), S_FALSE);
                EXPECT_EQ(t->GetSampleCount(), mine.size());
                if (st.codecType == "video") {
                    // The corpus videos must contain frames that are not key frames: the format
                    // lets a track leave this table out when every sample is a sync sample, and
                    // such a clip would fail here.
                    EXPECT_FALSE(t->m_tables->m_syncSamples.IsEmpty());
                    // the sync samples are ffprobe's key frames
                    std::vector<DWORD> keys;
                    // The sync table numbers samples from 1, so key packets 0 and 12 are expected
                    // as 1 and 13.
                    for (size_t k = 0; k < mine.size(); ++k)
                        if (mine[k]->key) keys.push_back((DWORD)k + 1);
                    const auto& sync = t->m_tables->m_syncSamples;
                    ASSERT_EQ(sync.GetCount(), keys.size());
                    for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(sync[k], keys[k]);
                }
            } else {
                // Raw PCM: whole-chunk runs; ffprobe cuts packets of its own, so the
                // bytes are compared as one stream.
                t->SetupRawAudioLayout(code, 16, (UINT)st.channels);
                EXPECT_EQ(t->m_flags & TRAK_FLAG_WHOLE_CHUNK_RUNS, (DWORD)TRAK_FLAG_WHOLE_CHUNK_RUNS);
                // 'twos' holds big-endian samples and 'sowt' little-endian ones, so only the first
                // needs its bytes swapped.
                EXPECT_EQ((t->m_flags & TRAK_FLAG_BYTE_SWAP16) != 0, code == IsoFourCC("twos"));
                std::vector<std::pair<int64_t, int64_t>> a, b;
                // A start of -1 means no run has been read yet, which leaves the first run's start
                // unchecked. Each later run must begin where the one before it stopped.
                LONGLONG index = 0, expectStart = -1;
                while (t->GetSample(index, &start, &stop, &pos, &bytes, &count) == S_OK) {
                    ASSERT_GT(count, 0u);
                    // Each channel takes two bytes per sample, so 1024 stereo samples must span
                    // 4096 bytes.
                    ASSERT_EQ(bytes, (LONGLONG)count * 2 * st.channels);
                    if (expectStart >= 0) { ASSERT_EQ(start, expectStart); }
                    ASSERT_EQ(stop - start, (LONGLONG)count);
                    expectStart = stop;
                    a.push_back({ pos, bytes });
                    // One lookup covers a whole run, so the index moves by its count. The check
                    // that count is above zero keeps this loop from standing still.
                    index += count;
                }
                for (auto* p : mine) b.push_back({ p->pos, p->size });
                EXPECT_EQ(Merge(a), Merge(b));
                EXPECT_LE(t->GetMaxSampleSize(), 4u * 48000);
            }
        }
    }
}
