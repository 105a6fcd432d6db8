// Robustness of the child-box walk and the media-type mapping: real entry
// bodies damaged by seeded random byte flips and cut at every byte must give a
// type or a clean failure, never a read outside the body.
#include <gtest/gtest.h>
#include "filters/isodmx/mediatypes.h"
#include "trackfixture.h"
#include "realmedia.h"
#include <random>

typedef std::vector<uint8_t> Bytes;

namespace {
// The video flag picks the entry class that Exercise builds. The body starts behind the fixed
// fields, where the child boxes are.
struct EntrySample { DWORD code; bool video; Bytes body; };

// The body of the first sample entry of the code in a real file: the bytes behind its fixed fields.
Bytes EntryBody(const Bytes& file, const char* code, size_t fixed) {
    const Bytes box = FindBoxBytes(file, code);
    // The found box includes its 8-byte header, so a video body begins at byte 86 (8 + 78) and an
    // audio body at byte 36 (8 + 28). A box that was not found is empty and ends here too.
    if (box.size() < 8 + fixed) return {};
    return Bytes(box.begin() + 8 + fixed, box.end());
}

std::vector<EntrySample> Corpus() {
    std::vector<EntrySample> c;
    if (!media::HaveFfmpeg()) return c;
    const Bytes avc = ReadHostFile(media::Make("v_x264.mp4",
        "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 10 -pix_fmt yuv420p -c:v libx264"));
    c.push_back({ IsoCode("avc1"), true, EntryBody(avc, "avc1", 78) });
    const Bytes hevc = ReadHostFile(media::Make("v_x265.mp4",
        "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 10 -pix_fmt yuv420p -c:v libx265 -tag:v hvc1 "
        "-x265-params log-level=error"));
    c.push_back({ IsoCode("hvc1"), true, EntryBody(hevc, "hvc1", 78) });
    const Bytes mp4v = ReadHostFile(media::Make("v_mpeg4.mov",
        "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 10 -c:v mpeg4"));
    c.push_back({ IsoCode("mp4v"), true, EntryBody(mp4v, "mp4v", 78) });
    const Bytes aac = ReadHostFile(media::Make("a_aac.mp4",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:a aac"));
    c.push_back({ IsoCode("mp4a"), false, EntryBody(aac, "mp4a", 28) });
    // Entries without a body are dropped, which the test notices because it expects exactly four.
    // It also keeps its random index from dividing by a zero length. erase returns the next
    // element, so the iterator advances only when nothing was removed.
    for (auto it = c.begin(); it != c.end();) it = it->body.empty() ? c.erase(it) : it + 1;
    return c;
}

void Exercise(const EntrySample& s, const Bytes& body) {
    Box header;
    header.m_type = s.code;
    // The heap block is exactly as long as the body, so a read past the end leaves the allocation,
    // where a memory checker can see it. An empty body still gets one byte, because malloc(0) may
    // return null.
    BYTE* copy = (BYTE*)malloc(body.empty() ? 1 : body.size());
    if (!body.empty()) memcpy(copy, body.data(), body.size());
    if (s.video) {
        VideoSampleEntry e(header, nullptr);
        e.SetBody((LONG)body.size(), copy);
        // The positions run past the types an entry offers, so the end-of-list answer is exercised
        // on damaged bodies as well.
        for (int pos = 0; pos < 3; ++pos) {
            CMediaType mt;
            const HRESULT hr = e.GetMediaType(pos, &mt, nullptr);
            EXPECT_TRUE(hr == S_OK || hr == VFW_S_NO_MORE_ITEMS) << std::hex << hr;
            if (hr == S_OK) {
                // Both video headers end in a 40-byte BITMAPINFOHEADER, whose biSize also counts
                // the extra bytes behind it. With 50 extra bytes, cbFormat is 138 for the 88-byte
                // header and biSize must be 90.
                const ULONG head = IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) ? 112 : 88;
                ASSERT_GE(mt.cbFormat, head);
                EXPECT_EQ(mt.cbFormat - head + 40, ((const BITMAPINFOHEADER*)(mt.pbFormat + head - 40))->biSize);
            }
        }
    } else {
        AudioSampleEntry e(header, nullptr);
        e.SetBody((LONG)body.size(), copy);
        for (int pos = 0; pos < 4; ++pos) {
            CMediaType mt;
            const HRESULT hr = e.GetMediaType(pos, &mt, nullptr);
            EXPECT_TRUE(hr == S_OK || hr == VFW_S_NO_MORE_ITEMS || hr == E_POINTER) << std::hex << hr;
            if (hr == S_OK) { EXPECT_EQ(mt.cbFormat, 18u + ((const WAVEFORMATEX*)mt.pbFormat)->cbSize); }
        }
    }
    // Freed only after the entry has gone out of scope, so the bytes outlive it.
    free(copy);
}
}  // namespace

TEST(SampleEntryRobustness, TruncatedAndFlippedBodies) {
    REQUIRE_FFMPEG();
    const auto corpus = Corpus();
    ASSERT_EQ(4u, corpus.size());
    // A fixed seed repeats the same damage for the same bodies. Adding a draw or reordering the
    // corpus changes every later round, so a reported round number then means something else.
    std::mt19937 rng(7741);
    for (const auto& s : corpus) {
        for (size_t cut = 0; cut <= s.body.size(); ++cut) {
            Exercise(s, Bytes(s.body.begin(), s.body.begin() + cut));
            // An ASSERT inside Exercise only leaves Exercise, so the failure state is checked here
            // to stop and name the cut.
            if (HasFailure()) { ADD_FAILURE() << "cut at " << cut; return; }
        }
        for (int round = 0; round < 500; ++round) {
            Bytes b = s.body;
            const int flips = 1 + (int)(rng() % 4);
            for (int i = 0; i < flips; ++i) {
                const size_t at = rng() % b.size();
                // About one change in three overwrites the byte with a random value and the others
                // flip a single bit, such as 0x01 to 0x81 for bit 7. Changes may land on the same
                // byte.
                b[at] = (rng() % 3 == 0) ? (uint8_t)rng() : (uint8_t)(b[at] ^ (1u << (rng() % 8)));
            }
            Exercise(s, b);
            if (HasFailure()) { ADD_FAILURE() << "round " << round; return; }
        }
    }
}
