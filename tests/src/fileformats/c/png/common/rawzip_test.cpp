/*
 * Feeds zlib streams through rawzip_open, rawzip_inflate and rawzip_close and checks the status
 * codes, the bytes and the produced count. Sample makes plain data, Compress packs it, and
 * InflateOnce runs one open, inflate, close cycle; tests that need several calls on one stream
 * drive the three functions themselves. An inflate succeeds when it fills the output or reaches a
 * valid end of the stream, and gives -62 for damaged or missing input.
 */
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstdint>
#include <vector>
#include "src/fileformats/c/png/common/rawzip.h"

namespace {

// Every seventh byte comes from the top bits of a linear congruential generator and the rest cycle
// through 'a' to 'm', so the data compresses without being trivial, and the same n gives the same
// bytes on each run.
std::vector<uint8_t> Sample(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = (uint8_t)((i % 7 == 0) ? (x >> 24) : 'a' + i % 13);
    }
    return v;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    // compress reads len as the room in out and overwrites it with the real size, so it starts at
    // the worst case and out is cut down afterwards.
    uLongf len = compressBound(data.size());
    std::vector<uint8_t> out(len);
    EXPECT_EQ(compress(out.data(), &len, data.data(), data.size()), Z_OK);
    out.resize(len);
    return out;
}

// Opens, inflates into `capacity` bytes and closes; returns the inflate status.
int InflateOnce(const std::vector<uint8_t>& zdata, size_t capacity, std::vector<uint8_t>* out, uint32_t* produced) {
    z_stream* zs = nullptr;
    int rc = rawzip_open(&zs, zdata.data(), (uint32_t)zdata.size());
    EXPECT_EQ(rc, 1);
    // The ASSERT macros need a void function, so a failed open is left by hand: there is no stream
    // to inflate or close.
    if (rc != 1) return rc;
    out->assign(capacity, 0xEE);
    rc = rawzip_inflate(zs, out->data(), (uint32_t)capacity, produced);
    EXPECT_EQ(rawzip_close(zs), 1);
    return rc;
}

}  // namespace

TEST(RawZip, InflatesWholeAndPartialOutputs) {
    std::vector<uint8_t> data = Sample(200000);
    std::vector<uint8_t> zdata = Compress(data);
    std::vector<uint8_t> out;
    uint32_t produced = 0;
    EXPECT_EQ(InflateOnce(zdata, data.size(), &out, &produced), 1);
    EXPECT_EQ(produced, data.size());
    EXPECT_EQ(out, data);

    // An output shorter than the data is filled and counts as success.
    EXPECT_EQ(InflateOnce(zdata, 1000, &out, &produced), 1);
    EXPECT_EQ(produced, 1000u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

TEST(RawZip, ContinuesAcrossCalls) {
    std::vector<uint8_t> data = Sample(70000);
    std::vector<uint8_t> zdata = Compress(data);
    z_stream* zs = nullptr;
    ASSERT_EQ(rawzip_open(&zs, zdata.data(), (uint32_t)zdata.size()), 1);
    std::vector<uint8_t> out(data.size());
    uint32_t first = 0, second = 0;
    EXPECT_EQ(rawzip_inflate(zs, out.data(), 30000, &first), 1);
    EXPECT_EQ(rawzip_inflate(zs, out.data() + 30000, 40000, &second), 1);
    // The produced count covers one call, not the stream so far: 30,000 + 40,000 = 70,000.
    EXPECT_EQ(first + second, data.size());
    EXPECT_EQ(out, data);
    EXPECT_EQ(rawzip_close(zs), 1);
}

TEST(RawZip, EarlyStreamEndReportsTheBytesProduced) {
    std::vector<uint8_t> data = Sample(5000);
    std::vector<uint8_t> zdata = Compress(data);
    std::vector<uint8_t> out;
    uint32_t produced = 0;
    // The declared size is larger than what the stream holds: the caller must
    // learn that only 5000 bytes are real.
    EXPECT_EQ(InflateOnce(zdata, 9000, &out, &produced), 1);
    EXPECT_EQ(produced, 5000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

TEST(RawZip, DamagedInputFails) {
    std::vector<uint8_t> data = Sample(50000);
    std::vector<uint8_t> zdata = Compress(data);
    std::vector<uint8_t> out;
    uint32_t produced = 12345;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "truncated", std::vector<uint8_t>(zdata.begin(), zdata.begin() + zdata.size() / 2) },
        { "bad header", zdata },
        { "bad checksum", zdata },
        { "raw deflate without header", std::vector<uint8_t>(zdata.begin() + 2, zdata.end()) },
        { "garbage", std::vector<uint8_t>(100, 0xFF) },
    };
    cases[1].bytes[0] ^= 0x01;
    // The last byte belongs to the Adler-32 checksum, so this damage shows only after the data
    // itself has been inflated.
    cases[2].bytes.back() ^= 0x55;
    for (const Case& c : cases) {
        // The ten spare bytes keep the output from filling up, since a full output counts as
        // success and would hide the damage.
        EXPECT_EQ(InflateOnce(c.bytes, data.size() + 10, &out, &produced), -62) << c.name;
        EXPECT_LE(produced, data.size()) << c.name;
    }
    // Truncated input that still fills the output succeeds (the output length is the result).
    EXPECT_EQ(InflateOnce(cases[0].bytes, 100, &out, &produced), 1);
    EXPECT_EQ(produced, 100u);
    // No input at all.
    z_stream* zs = nullptr;
    // Empty input is accepted at open and fails at the first inflate; a null pointer with a
    // nonzero size is refused at open, as ArgumentChecks shows.
    ASSERT_EQ(rawzip_open(&zs, nullptr, 0), 1);
    EXPECT_EQ(rawzip_inflate(zs, out.data(), 10, &produced), -62);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(rawzip_close(zs), 1);
}

TEST(RawZip, ArgumentChecks) {
    std::vector<uint8_t> zdata = Compress(Sample(100));
    uint8_t out[16];
    uint32_t produced = 7;
    EXPECT_EQ(rawzip_inflate(nullptr, out, sizeof out, &produced), -814);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(rawzip_close(nullptr), -814);

    // A marker that is compared but not followed, to show that refused opens do not write the
    // pointer.
    z_stream* zs = reinterpret_cast<z_stream*>(1);
    EXPECT_EQ(rawzip_open(nullptr, zdata.data(), (uint32_t)zdata.size()), -13);
    EXPECT_EQ(rawzip_open(&zs, nullptr, 10), -13);
    // Sizes of 2^31 and more are refused before anything is touched.
    EXPECT_EQ(rawzip_open(&zs, zdata.data(), 0x80000000u), -13);
    EXPECT_EQ(rawzip_open(&zs, zdata.data(), 0xFFFFFFFFu), -13);
    EXPECT_EQ(zs, reinterpret_cast<z_stream*>(1)) << "the stream is written only on success";

    ASSERT_EQ(rawzip_open(&zs, zdata.data(), (uint32_t)zdata.size()), 1);
    EXPECT_EQ(rawzip_inflate(zs, out, 0x80000000u, &produced), -13);
    EXPECT_EQ(rawzip_inflate(zs, nullptr, 10, &produced), -13);
    // The refusals left the stream usable.
    EXPECT_EQ(rawzip_inflate(zs, out, sizeof out, &produced), 1);
    EXPECT_EQ(produced, sizeof out);
    EXPECT_EQ(rawzip_close(zs), 1);
}
