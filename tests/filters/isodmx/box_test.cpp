/*
 * Checks how ISO boxes are parsed in two views: from a file, through a reader with a position and
 * a count of bytes left in the container, and from memory, with a cursor and a count of bytes
 * left. Both values carry over from one call to the next, so order matters: the header first, then
 * the version word of a full box, then the payload. BoxWriter builds the input and MemReader
 * serves it as the file. The later tests apply the same two views to the movie header and to the
 * variable-length descriptor size.
 */
#include <gtest/gtest.h>
#include "filters/isodmx/box.h"
#include "filters/isodmx/mvhd.h"
#include "support/boxwriter.h"
#include "support/memreader.h"

namespace {
// Releases the reader at the end of the scope, also when a failed ASSERT returns from the test
// early.
struct ReaderHolder {
    MemReader* r;
    explicit ReaderHolder(const std::vector<uint8_t>& d) : r(new MemReader(d)) {}
    ~ReaderHolder() { r->Release(); }
};

// Header layouts and what each view makes of them.
struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    HRESULT fileHr;
    LONGLONG filePayload;    // payload size after a good header
    LONGLONG fileHeader;     // header bytes taken
    HRESULT memHr;
};

std::vector<uint8_t> Bytes(BoxWriter& w) { return w.data(); }

// Rows with a failing fileHr carry 0 for filePayload and fileHeader; the test compares those two
// only after a good header.
std::vector<HeaderCase> HeaderCases() {
    std::vector<HeaderCase> cases;
    {
        BoxWriter w; w.begin("free").zeros(4).end();
        cases.push_back({ "plain32", Bytes(w), S_OK, 4, 8, S_OK });
    }
    {
        // A 32-bit size of 1 announces a 64-bit size behind the type, so the header takes 4 + 4 +
        // 8 = 16 bytes.
        BoxWriter w; w.begin64("mdat").zeros(4).end();
        cases.push_back({ "large64", Bytes(w), S_OK, 4, 16, S_OK });
    }
    {
        // The 16-byte user type counts as header: 8 + 16 = 24 bytes, which leaves 2 of the 26 as
        // payload.
        BoxWriter w; w.begin("uuid").zeros(16).zeros(2).end();
        cases.push_back({ "uuid", Bytes(w), S_OK, 2, 24, S_OK });
    }
    {
        BoxWriter w; w.begin64("uuid").zeros(16).zeros(2).end();
        cases.push_back({ "uuid64", Bytes(w), S_OK, 2, 32, S_OK });
    }
    {
        // A 32-bit size of 0 means the box reaches to the end of the file. Taking off the 8 header
        // bytes leaves -8 in m_size, so callers must look at m_runsToEnd before using the size.
        // The memory view refuses such a box.
        BoxWriter w; w.u32(0).fourcc("mdat").zeros(8);
        cases.push_back({ "runsToEnd", Bytes(w), S_OK, -8, 8, ISO_E_SHORT });
    }
    {   // a 64-bit size of 0 gave a negative payload: the scan looped on this header
        BoxWriter w; w.u32(1).fourcc("free").u64(0).zeros(8);
        cases.push_back({ "large64Zero", Bytes(w), ISO_E_FORMAT, 0, 0, ISO_E_SHORT });
    }
    {
        // One less than the 16 bytes this header itself takes.
        BoxWriter w; w.u32(1).fourcc("free").u64(15).zeros(8);
        cases.push_back({ "large64BelowHeader", Bytes(w), ISO_E_FORMAT, 0, 0, ISO_E_SHORT });
    }
    {
        // 2^63 does not fit a signed LONGLONG and would turn negative there.
        BoxWriter w; w.u32(1).fourcc("free").u64(0x8000000000000000ULL).zeros(8);
        cases.push_back({ "large64AboveSigned", Bytes(w), ISO_E_FORMAT, 0, 0, ISO_E_SHORT });
    }
    {
        BoxWriter w; w.u32(5).fourcc("free").zeros(8);
        cases.push_back({ "size32BelowHeader", Bytes(w), ISO_E_FORMAT, 0, 0, ISO_E_SHORT });
    }
    {
        // 20 covers the plain 8-byte header but not the 24 bytes needed with the user type, so the
        // check has to come after the type is known.
        BoxWriter w; w.u32(20).fourcc("uuid").zeros(16);
        cases.push_back({ "uuidBelowHeader", Bytes(w), ISO_E_FORMAT, 0, 0, ISO_E_SHORT });
    }
    return cases;
}
}  // namespace

TEST(BoxHeader, FileAndMemoryViews) {
    for (const HeaderCase& c : HeaderCases()) {
        SCOPED_TRACE(c.name);
        ReaderHolder rd(c.bytes);
        Box b;
        LONGLONG pos = 0, remaining = ISO_REMAINING_ALL;
        EXPECT_EQ(b.ReadHeader(rd.r, &pos, &remaining), c.fileHr);
        if (c.fileHr == S_OK) {
            EXPECT_EQ(b.m_size, c.filePayload);
            EXPECT_EQ(pos, c.fileHeader);
            if (b.m_runsToEnd) {
                // Nothing can follow a box that runs to the end, so reading its header already
                // uses up the container's count.
                EXPECT_EQ(remaining, 0);
                LONGLONG skipPos = pos;
                // A value other than 0, to show that SkipPayload clears the count itself.
                remaining = 77;
                EXPECT_EQ(b.SkipPayload(&skipPos, &remaining), S_OK);
                EXPECT_EQ(skipPos, pos);  // nothing to skip to
                EXPECT_EQ(remaining, 0);
            } else {
                EXPECT_EQ(remaining, ISO_REMAINING_ALL - c.fileHeader);
                EXPECT_EQ(b.SkipPayload(&pos, &remaining), S_OK);
                EXPECT_EQ(pos, (LONGLONG)c.bytes.size());
            }
        }
        Box m;
        const BYTE* cur = c.bytes.data();
        LONGLONG left = (LONGLONG)c.bytes.size();
        // The same malformed sizes give ISO_E_SHORT here and ISO_E_FORMAT in the file view.
        EXPECT_EQ(m.ParseHeader(&cur, &left), c.memHr);
        if (c.memHr == S_OK) {
            EXPECT_EQ(cur - c.bytes.data(), c.fileHeader);
            EXPECT_EQ(left, (LONGLONG)c.bytes.size() - c.fileHeader);
            EXPECT_EQ(m.ParsePayload(&cur, &left), S_OK);
            EXPECT_EQ(cur, c.bytes.data() + c.bytes.size());
        }
    }
}

// The box is 8 + 10 = 18 bytes: 18 bytes left is just enough, and 17 already fails at the header,
// before any payload is parsed.
TEST(BoxHeader, MemoryPayloadMustFitRemaining) {
    BoxWriter w;
    w.begin("free").zeros(10).end();
    Box exact;
    const BYTE* cur = w.data().data();
    LONGLONG left = 18;
    ASSERT_EQ(exact.ParseHeader(&cur, &left), S_OK);
    EXPECT_EQ(cur, w.data().data() + 8);
    EXPECT_EQ(left, 10);
    Box over;
    cur = w.data().data();
    left = 17;
    EXPECT_EQ(over.ParseHeader(&cur, &left), ISO_E_SHORT);
}

TEST(BoxHeader, ShortReadAndShortCountPassThrough) {
    BoxWriter w;
    // Only 6 of the 8 header bytes exist, so the reader's S_FALSE comes back instead of an error
    // code.
    w.u32(16).bytes("fr", 2);  // the type is cut off by the end of the file
    ReaderHolder rd(w.data());
    Box b;
    LONGLONG pos = 0, remaining = ISO_REMAINING_ALL;
    EXPECT_EQ(b.ReadHeader(rd.r, &pos, &remaining), S_FALSE);
    // a container with 7 bytes left cannot hold a header
    BoxWriter w2;
    w2.begin("free").end();
    ReaderHolder rd2(w2.data());
    pos = 0;
    remaining = 7;
    EXPECT_EQ(b.ReadHeader(rd2.r, &pos, &remaining), ISO_E_SHORT);
    rd2.r->failAt = 4;
    rd2.r->failWith = E_ABORT;
    pos = 0;
    // Enough for a header again; with 7 left the call would end in ISO_E_SHORT and the reader's
    // own error would not show.
    remaining = 100;
    EXPECT_EQ(b.ReadHeader(rd2.r, &pos, &remaining), E_ABORT);
    EXPECT_EQ(b.m_hrLastRead, E_ABORT);
}

TEST(FullBoxHeader, VersionFlagsAndTooSmall) {
    BoxWriter w;
    // The file view takes the version word off the size: the payload is 4 + 4 bytes, m_size is 4,
    // and pos is 8 + 4 = 12.
    w.beginFull("mdhd", 1, 0xABCDEF).u32(5).end();
    w.begin("tkhd").zeros(3).end();
    ReaderHolder rd(w.data());
    FullBox f;
    LONGLONG pos = 0, remaining = ISO_REMAINING_ALL;
    ASSERT_EQ(f.ReadHeader(rd.r, &pos, &remaining), S_OK);
    EXPECT_EQ(f.m_version, 1u);
    EXPECT_EQ(f.m_flags, 0xABCDEFu);
    EXPECT_EQ(f.m_size, 4);
    EXPECT_EQ(pos, 12);
    // Moves pos from 12 to 16, where 'tkhd' starts. Its 3-byte payload cannot hold the 4-byte
    // version word.
    f.SkipPayload(&pos, &remaining);
    FullBox small;
    EXPECT_EQ(small.ReadHeader(rd.r, &pos, &remaining), ISO_E_FORMAT);

    // memory view: the payload size keeps the version word
    FullBox m;
    const BYTE* cur = w.data().data();
    LONGLONG left = 16;
    ASSERT_EQ(m.ParseHeader(&cur, &left), S_OK);
    EXPECT_EQ(m.m_size, 8);
    EXPECT_EQ(m.m_version, 1u);
    EXPECT_EQ(left, 4);
    DWORD small32 = 3;
    EXPECT_EQ(m.ParseVersionAndFlags(&cur, &small32), ISO_E_SHORT);
}

TEST(BoxPayload, LoadsDeclaredAndRunToEnd) {
    BoxWriter w;
    w.begin("cmvd").u32(0x01020304).end();
    w.u32(0).fourcc("mdat").bytes(std::vector<uint8_t>(5000, 7));
    ReaderHolder rd(w.data());
    Box b;
    LONGLONG pos = 0, remaining = ISO_REMAINING_ALL;
    ASSERT_EQ(b.ReadHeader(rd.r, &pos, &remaining), S_OK);
    ASSERT_EQ(b.ReadPayload(rd.r, &pos, &remaining), S_OK);
    ASSERT_EQ(b.m_payloadLength, 4);
    EXPECT_EQ(IsoBe32(b.m_payload), 0x01020304u);
    EXPECT_EQ(pos, 12);
    Box r;
    ASSERT_EQ(r.ReadHeader(rd.r, &pos, &remaining), S_OK);
    ASSERT_TRUE(r.m_runsToEnd);
    // remaining is 0 by now, so the amount to load has to come from the file: 5020 bytes less the
    // 20 before the payload.
    ASSERT_EQ(r.ReadPayload(rd.r, &pos, &remaining), S_OK);
    EXPECT_EQ(r.m_payloadLength, 5000);
    EXPECT_EQ(pos, (LONGLONG)w.size());

    // Without a length the loader halves its chunk at the end of the data.
    struct NoLength : MemReader {
        using MemReader::MemReader;
        STDMETHODIMP Length(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    };
    // Released by hand at the end, since ReaderHolder can only make a plain MemReader.
    NoLength* nl = new NoLength(w.data());
    Box r2;
    // Start of the 'mdat' header, behind the 12-byte 'cmvd' box.
    pos = 12;
    remaining = ISO_REMAINING_ALL;
    ASSERT_EQ(r2.ReadHeader(nl, &pos, &remaining), S_OK);
    ASSERT_EQ(r2.ReadPayload(nl, &pos, &remaining), S_OK);
    // Loading replaces the negative size of a run-to-end box with the number of bytes found.
    EXPECT_EQ(r2.m_size, 5000);
    EXPECT_EQ(pos, (LONGLONG)w.size());
    EXPECT_EQ(r2.m_payload[4999], 7);
    nl->Release();
}

TEST(BoxPayload, DeclaredSizeBeyondFileIsNotAllocated) {
    BoxWriter w;
    // Declares almost 2 GB in a 24-byte file. The header alone is accepted; the payload load has
    // to compare the size with the file before it allocates.
    w.u32(0x7FFFFFF0).fourcc("cmvd").zeros(16);
    ReaderHolder rd(w.data());
    Box b;
    LONGLONG pos = 0, remaining = ISO_REMAINING_ALL;
    ASSERT_EQ(b.ReadHeader(rd.r, &pos, &remaining), S_OK);
    EXPECT_EQ(b.ReadPayload(rd.r, &pos, &remaining), ISO_E_FORMAT);
    EXPECT_EQ(b.m_payload, nullptr);
}

TEST(BoxCopy, TakesOverHeaderAndPayload) {
    Box h;
    h.m_size = 12;
    h.m_type = IsoFourCC("trak");
    h.m_runsToEnd = TRUE;
    h.m_userType[3] = 9;
    h.m_payload = (BYTE*)malloc(4);
    h.m_payloadLength = 4;
    BYTE* p = h.m_payload;
    // The buffer moves rather than being copied: f gets the pointer and h is left with null, so
    // one box owns it. The payload length does not move along and is 0 in f.
    FullBox f(h);
    EXPECT_EQ(f.m_size, 12);
    EXPECT_EQ(f.m_type, 0x7472616Bu);
    EXPECT_TRUE(f.m_runsToEnd);
    EXPECT_EQ(f.m_userType[3], 9);
    EXPECT_EQ(f.m_payload, p);
    EXPECT_EQ(f.m_payloadLength, 0);
    EXPECT_EQ(h.m_payload, nullptr);
}

namespace {
// Builds a movie header box. Version 1 has 64-bit times and duration, version 0 has 32-bit ones,
// giving 120 or 108 bytes in all. The matrix words count up from 100, so a misplaced read shows.
// Without full, the box ends after eight of the nine matrix words.
std::vector<uint8_t> Mvhd(uint8_t version, uint32_t timescale, uint64_t duration, bool full = true) {
    BoxWriter w;
    w.beginFull("mvhd", version, 0);
    if (version == 1) w.u64(1).u64(2).u32(timescale).u64(duration);
    else w.u32(1).u32(2).u32(timescale).u32((uint32_t)duration);
    w.u32(0x10000).u16(0x100).zeros(10);
    for (int i = 0; i < (full ? 9 : 8); ++i) w.u32(100 + i);
    if (full) w.zeros(24).u32(2);
    w.end();
    return w.data();
}
}  // namespace

// Durations come out in 100 ns units: 6000 / 600 is 10 s, or 100000000, and 2500 / 1000 is 2.5 s,
// or 25000000. A timescale of 0 gives 0 instead of a division by zero.
TEST(Mvhd, FileViewVersionsAndFaults) {
    struct Case { const char* name; std::vector<uint8_t> bytes; HRESULT hr; LONGLONG duration; };
    const Case cases[] = {
        { "v1", Mvhd(1, 600, 6000), S_OK, 100000000 },
        { "v0", Mvhd(0, 1000, 2500), S_OK, 25000000 },
        { "timescale0", Mvhd(0, 0, 2500), S_OK, 0 },
        { "shortMatrix", Mvhd(0, 1000, 2500, false), ISO_E_SHORT, 25000000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderHolder rd(c.bytes);
        Box h;
        LONGLONG pos = 0, remaining = ISO_REMAINING_ALL;
        ASSERT_EQ(h.ReadHeader(rd.r, &pos, &remaining), S_OK);
        // m takes over the header h has read, so reading goes on at the version word.
        mvhdBox m(h);
        ASSERT_EQ(m.ReadVersionAndFlags(rd.r, &pos, &remaining), S_OK);
        EXPECT_EQ(m.ReadPayload(rd.r, &pos, &remaining), c.hr);
        // Checked for the failing row too: the duration lies before the matrix and is already set
        // when the matrix turns out short.
        EXPECT_EQ(m.m_duration, c.duration);
        if (c.hr == S_OK) {
            EXPECT_EQ(pos, (LONGLONG)c.bytes.size());
            EXPECT_EQ(m.m_matrix[0], 100u);
            EXPECT_EQ(m.m_matrix[8], 108u);
        }
    }
    // a payload larger than its container
    auto bytes = Mvhd(0, 1000, 1);
    ReaderHolder rd(bytes);
    Box h;
    // After the 8-byte header 42 bytes are left, while the box declares 100 more. The header
    // passes; the payload is where this is refused.
    LONGLONG pos = 0, remaining = 50;
    ASSERT_EQ(h.ReadHeader(rd.r, &pos, &remaining), S_OK);
    mvhdBox m(h);
    ASSERT_EQ(m.ReadVersionAndFlags(rd.r, &pos, &remaining), S_OK);
    EXPECT_EQ(m.ReadPayload(rd.r, &pos, &remaining), ISO_E_FORMAT);
}

TEST(Mvhd, MemoryView) {
    auto bytes = Mvhd(1, 600, 6000);
    // Parsing has to stop in front of this byte, at the end of its own box.
    bytes.push_back(0xEE);  // the next box's first byte
    Box blank;
    mvhdBox m(blank);
    const BYTE* cur = bytes.data();
    LONGLONG left = (LONGLONG)bytes.size();
    ASSERT_EQ(m.ParseHeader(&cur, &left), S_OK);
    ASSERT_EQ(m.ParsePayload(&cur, &left), S_OK);
    EXPECT_EQ(m.m_duration, 100000000);
    EXPECT_EQ(*cur, 0xEE);
    EXPECT_EQ(left, 1);
}

// Each byte carries 7 bits, and a set high bit asks for another byte. Three 0x80 bytes add only
// zeros, so 0x22 is the result.
TEST(DescriptorLengthField, EndsAtSmallByteOrLimit) {
    const uint8_t a[] = { 0x80, 0x80, 0x80, 0x22 };
    DescriptorLength d;
    const BYTE* cur = a;
    LONGLONG left = 4;
    ASSERT_EQ(d.Parse(&cur, &left), S_OK);
    EXPECT_EQ(d.m_result, 0x22u);
    EXPECT_EQ(left, 0);
    const uint8_t b[] = { 0x81, 0x81 };
    // Both bytes ask for a further one, and the input ends first.
    cur = b;
    left = 2;
    EXPECT_EQ(d.Parse(&cur, &left), ISO_E_SHORT);
    // continuation bytes stop once another 7 bits would pass the limit
    const uint8_t c[] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01 };
    cur = c;
    left = 6;
    ASSERT_EQ(d.Parse(&cur, &left), S_OK);
    // Four bytes give 4 * 7 = 28 one bits. The fourth still asks for more, yet the last two bytes
    // stay unread.
    EXPECT_EQ(d.m_result, 0xFFFFFFFull);
    EXPECT_EQ(left, 2);
    ReaderHolder rd(std::vector<uint8_t>(a, a + 4));
    LONGLONG pos = 0;
    left = 4;
    ASSERT_EQ(d.Read(rd.r, &pos, &left), S_OK);
    EXPECT_EQ(d.m_result, 0x22u);
    EXPECT_EQ(pos, 4);
}
