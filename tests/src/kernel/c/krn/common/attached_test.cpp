// Attached data blocks and the handle utilities: the tagged item list against a
// model of its layout under a seeded script, lengths from a block that would
// wrap, palette channel depths, aspect fitting, square roots, sign clamps,
// strings and file copies.
#include <gtest/gtest.h>
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"

namespace {

// One tagged item of the model. The model vector keeps items in the order in which the block must
// store them.
struct Item {
    uint32_t id;
    std::vector<uint8_t> data;
};

// The block a list of items must be: magic, count, then {length, id, data}.
std::vector<uint8_t> layout(const std::vector<Item>& items) {
    // The four bytes read as a little-endian word give 0x4E524F56, the form in which the wrap test
    // writes the same magic.
    std::vector<uint8_t> block = {'V', 'O', 'R', 'N'};
    auto put32 = [&](uint32_t v) {
        // Low byte first, so the expected bytes do not depend on how the test's host orders
        // integers.
        for (int i = 0; i < 4; ++i) block.push_back((uint8_t)(v >> (8 * i)));
    };
    put32((uint32_t)items.size());
    for (const Item& item : items) {
        // The length counts the data only, not the 8 bytes of length and id before it. One item of
        // 10 bytes therefore makes a block of 8 + 8 + 10 = 26.
        put32((uint32_t)item.data.size());
        put32(item.id);
        block.insert(block.end(), item.data.begin(), item.data.end());
    }
    return block;
}

std::vector<uint8_t> block_of(const BitmapHandle& h) {
    // A handle without a block compares as an empty vector, which is also what the script expects
    // once its model has no items.
    if (!h.pAttachedData) return {};
    return std::vector<uint8_t>(h.pAttachedData, h.pAttachedData + h.AttachedDataLength);
}

// Gives each test a fresh 4 x 4 handle of 8 bits in the 216-byte layout. Tests may leave a block
// attached or may have freed it already; TearDown runs in both cases.
class Attached : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(V_InitBitmap(&h_, 216, 4, 4, 8), 1); }
    void TearDown() override { free_attached_data(&h_); }
    BitmapHandle h_;
};

}  // namespace

// Runs 3000 random sets and removals on the handle and on a plain vector, and compares the whole
// block after each step, so a wrong order, count or stale byte shows at the step that caused it.
// The fixed seed makes a reported step repeatable.
TEST_F(Attached, ItemsFollowTheirLayoutUnderASeededScript) {
    std::vector<Item> model;
    std::mt19937 random(41);
    for (int step = 0; step < 3000; ++step) {
        // Only seven ids, so that most steps meet an item that already exists and exercise
        // replacing and removing, not just appending.
        const uint32_t id = random() % 7;
        // Length 0 means removal. It is forced about one time in four, so the list also shrinks
        // and sometimes becomes empty.
        const uint32_t length = random() % 4 == 0 ? 0 : random() % 40;
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = (uint8_t)random();
        ASSERT_EQ(set_attached_item(&h_, id, length, data.data()), 1) << "step " << step;
        auto it = std::find_if(model.begin(), model.end(), [&](const Item& i) { return i.id == id; });
        if (length == 0) {
            // Removing an id that is not in the list must succeed as well and change nothing.
            if (it != model.end()) model.erase(it);
        } else if (it != model.end()) {
            // A replaced item keeps its place in the list even when its length changes; only a new
            // id goes to the end.
            it->data = data;
        } else {
            model.push_back({id, data});
        }
        ASSERT_EQ(block_of(h_), model.empty() ? std::vector<uint8_t>() : layout(model)) << "step " << step;
        for (const Item& item : model) {
            std::vector<uint8_t> back(64);
            // Goes in as the buffer's capacity and comes back as the item's length. 64 is enough
            // because the script's lengths stay below 40.
            uint32_t size = 64;
            ASSERT_EQ(get_attached_item(&h_, item.id, &size, back.data()), 1);
            ASSERT_EQ(size, item.data.size());
            back.resize(size);
            ASSERT_EQ(back, item.data);
        }
    }
}

TEST_F(Attached, ReserveGetAndRemove) {
    uint8_t* first = reserve_attached_item(&h_, 7, 10);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(h_.AttachedDataLength, 26u);
    // The data starts after the 8-byte block header and the item's own 8 bytes of length and id.
    EXPECT_EQ(first, h_.pAttachedData + 16);
    memset(first, 0xA1, 10);
    const uint8_t second[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(set_attached_item(&h_, 9, 5, second), 1);
    // Resizing the first of two keeps the second's bytes.
    ASSERT_NE(reserve_attached_item(&h_, 7, 4), nullptr);
    // Block header, then the first item cut to 4 bytes of data, then the second with its 5: 33
    // bytes in all. The second item has moved down by 6.
    EXPECT_EQ(h_.AttachedDataLength, 8u + 12u + 8u + 5u);
    uint8_t back[16];
    uint32_t size = 0;
    EXPECT_EQ(get_attached_item(&h_, 9, &size, back), -290) << "a buffer of 0 bytes";
    // The refusal still reports the length needed, so a caller can allocate and ask again.
    EXPECT_EQ(size, 5u);
    size = 16;
    EXPECT_EQ(get_attached_item(&h_, 9, &size, nullptr), 1) << "a size query";
    ASSERT_EQ(get_attached_item(&h_, 9, &size, back), 1);
    EXPECT_EQ(0, memcmp(back, second, 5));
    EXPECT_EQ(get_attached_item(&h_, 8, &size, back), -404);
    EXPECT_EQ(get_attached_item(&h_, 9, nullptr, back), -814);
    // Null data is refused for a length of 4, while the removals below pass null with length 0 and
    // succeed.
    EXPECT_EQ(set_attached_item(&h_, 3, 4, nullptr), -814);
    // Removing the first moves the second to offset 8; removing the last frees the block.
    ASSERT_EQ(set_attached_item(&h_, 7, 0, nullptr), 1);
    // The remaining item starts at offset 8 with its length, so offset 12 holds the low byte of
    // its id.
    EXPECT_EQ(h_.pAttachedData[12], 9);
    ASSERT_EQ(set_attached_item(&h_, 9, 0, nullptr), 1);
    EXPECT_EQ(h_.pAttachedData, nullptr);
    EXPECT_EQ(h_.AttachedDataLength, 0u);
    // Raw bytes that are no item list are dropped by the first item.
    ASSERT_EQ(resize_attached_data(&h_, 6), 1);
    EXPECT_EQ(h_.AttachedDataLength, 6u);
    ASSERT_NE(reserve_attached_item(&h_, 1, 2), nullptr);
    // 8 + 8 + 2: nothing of the 6 raw bytes is kept in front of the new list.
    EXPECT_EQ(h_.AttachedDataLength, 18u);
    // A size that is neither layout's must make both calls refuse before they use the list. It is
    // put back below so that TearDown gets a valid handle.
    h_.StructSize = 100;
    EXPECT_EQ(set_attached_item(&h_, 1, 0, nullptr), -789);
    EXPECT_EQ(get_attached_item(&h_, 1, &size, back), -789);
    h_.StructSize = 216;
}

// An item's end o + 8 + length and a new block's length + 16 were taken in
// 32 bits: a length near 2^32 wrapped, making the walk read a field as an
// item and a reserve allocate a block smaller than its header.
TEST_F(Attached, LengthsThatWouldWrapEndTheWalk) {
    ASSERT_EQ(resize_attached_data(&h_, 24), 1);
    uint8_t* b = h_.pAttachedData;
    // The first item, at offset 8, claims 0xFFFFFFF4 bytes. In 32 bits its end would be 8 + 8 +
    // 0xFFFFFFF4 = 4, back inside the block header.
    const uint32_t words[] = {0x4E524F56 /* "VORN" */, 2, 0xFFFFFFF4, 5, 0, 0};
    memcpy(b, words, sizeof words);
    uint32_t size = 64;
    uint8_t back[64];
    EXPECT_EQ(get_attached_item(&h_, 5, &size, back), -404) << "the item reaches past the block";
    // A walk that wrapped to offset 4 would read the count 2 as a length and the word at offset 8
    // as an id, and so would find this one.
    EXPECT_EQ(get_attached_item(&h_, 0xFFFFFFF4, &size, back), -404) << "no item starts inside the count";
    free_attached_data(&h_);
    // 0xFFFFFFF8 + 16 is 8 in 32 bits, less than the 16 bytes of headers that have to be written.
    EXPECT_EQ(reserve_attached_item(&h_, 1, 0xFFFFFFF8), nullptr);
    EXPECT_EQ(h_.pAttachedData, nullptr);
    EXPECT_EQ(h_.AttachedDataLength, 0u);
    ASSERT_NE(reserve_attached_item(&h_, 1, 4), nullptr);
    // The block is 20 bytes here, so appending would need 20 + 8 + 0xFFFFFFF0, which wraps to 12.
    // Growing the first item below would need 16 + 0xFFFFFFF0, which wraps to 0.
    EXPECT_EQ(reserve_attached_item(&h_, 2, 0xFFFFFFF0), nullptr) << "an appended item past 32 bits";
    EXPECT_EQ(reserve_attached_item(&h_, 1, 0xFFFFFFF0), nullptr) << "a grown item past 32 bits";
    // Both refusals must leave the existing block as it was.
    EXPECT_EQ(h_.AttachedDataLength, 20u);
}

TEST_F(Attached, BlocksCopyWithTheirHandle) {
    BitmapHandle other;
    ASSERT_EQ(V_InitBitmap(&other, 216, 4, 4, 8), 1);
    const uint8_t data[3] = {4, 5, 6};
    ASSERT_EQ(set_attached_item(&h_, 1, 3, data), 1);
    ASSERT_EQ(copy_bitmap_attached_data(&other, &h_), 1);
    ASSERT_NE(other.pAttachedData, h_.pAttachedData) << "a block of its own";
    EXPECT_EQ(block_of(other), block_of(h_));
    EXPECT_EQ(copy_bitmap_attached_data(&other, &other), -13);
    EXPECT_EQ(copy_bitmap_attached_data(nullptr, &h_), -13);
    // With the source's block gone, the next copy must also clear the block that the target still
    // holds from the first copy, which is why other needs no freeing at the end.
    free_attached_data(&h_);
    ASSERT_EQ(copy_bitmap_attached_data(&other, &h_), 1) << "a source without a block";
    EXPECT_EQ(other.pAttachedData, nullptr);
    EXPECT_EQ(other.AttachedDataLength, 0u);
    EXPECT_EQ(resize_attached_data(nullptr, 4), -2);
    EXPECT_EQ(free_attached_data(nullptr), -2);
}

// Converts a palette to 16-bit channels and back. The 16-bit table holds four words for each entry
// in RGBQUAD order: blue, green, red, reserved.
TEST(HandleUtilities, PaletteChannelDepths) {
    RGBQUAD* p8 = (RGBQUAD*)global_block_alloc(3, 4, L"test");
    uint32_t n8 = 3, n16 = 0;
    uint16_t* p16 = nullptr;
    p8[0] = {10, 20, 30, 0};
    p8[1] = {255, 0, 128, 7};
    p8[2] = {1, 2, 3, 4};
    ASSERT_EQ(convert_palette_channel_depth(&p8, &n8, &p16, &n16, 1), 1);
    ASSERT_EQ(n16, 3u);
    // Multiplying by 257 repeats the byte in both halves of the word, so 255 becomes 65535 and the
    // full range is kept.
    EXPECT_EQ(p16[0], 10 * 257);
    EXPECT_EQ(p16[4 + 2], 128 * 257);
    EXPECT_EQ(p16[4 + 3], 7 * 257);
    // Blue of entry 2. The way back takes the high byte without rounding: 0x12FF gives 0x12, where
    // rounding to the nearest would give 0x13.
    p16[8] = 0x12FF;
    n8 = 1;  // too small: replaced by one of three entries
    ASSERT_EQ(convert_palette_channel_depth(&p8, &n8, &p16, &n16, 2), 1);
    EXPECT_EQ(n8, 3u);
    EXPECT_EQ(p8[2].rgbBlue, 0x12);
    EXPECT_EQ(p8[1].rgbRed, 128);
    EXPECT_EQ(convert_palette_channel_depth(&p8, &n8, &p16, &n16, 3), -13);
    EXPECT_EQ(convert_palette_channel_depth(&p8, nullptr, &p16, &n16, 1), -814);
    // Both tables belong to the caller, including the one the first call allocated and the one the
    // second call put in place of p8.
    global_block_free(p8);
    global_block_free(p16);
}

TEST(HandleUtilities, ArithmeticAndTables) {
    // A zero side is computed from the other: 100 * 200 / 50 = 400. If the sides are both zero,
    // one is negative, the ratio has a zero or the result rounds down to nothing (3 * 1 / 7), the
    // call returns 0 and leaves the sizes alone.
    struct { int32_t w, h, rw, rh, result, outW, outH; } fits[] = {
        {0, 100, 200, 50, 1, 400, 100}, {300, 0, 200, 50, 1, 300, 75}, {0, 0, 10, 10, 0, 0, 0},
        {5, 6, 1, 1, 1, 5, 6},          {0, 100, 200, 0, 0, 0, 100},   {-1, 5, 1, 1, 0, -1, 5},
        {0, 3, 1, 7, 0, 0, 3},
    };
    for (auto f : fits) {
        int32_t w = f.w, h = f.h;
        EXPECT_EQ(fit_size_to_aspect(&w, &h, f.rw, f.rh), f.result) << f.w << "x" << f.h;
        EXPECT_EQ(w, f.outW);
        EXPECT_EQ(h, f.outH);
    }
    EXPECT_EQ(integer_sqrt(15), 3u);
    EXPECT_EQ(integer_sqrt(16), 4u);
    std::mt19937 random(5);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t n = i < 1000 ? (uint32_t)i : (uint32_t)random();
        // Held in 64 bits because for the largest inputs (r + 1) squared is 65536 * 65536 = 2^32,
        // which would be 0 in 32 bits.
        const uint64_t r = integer_sqrt(n);
        ASSERT_TRUE(r * r <= n && (r + 1) * (r + 1) > n) << n;
    }
    EXPECT_EQ(integer_sqrt(0xFFFFFFFFu), 65535u);
    const uint8_t* bits = get_bit_count_table();
    for (int v = 0; v < 256; ++v) ASSERT_EQ(bits[v], __builtin_popcount(v)) << v;
}

// A 12-bit clamp took samples in pairs of three bytes, so an odd count changed
// the byte after the last sample.
TEST(HandleUtilities, SignClampsTouchOnlyTheirSamples) {
    // Two samples share three bytes: the first takes byte 0 and the low half of byte 1, the second
    // the high half of byte 1 and byte 2. Five samples end in the middle of byte 7.
    uint8_t twelve[9] = {0x00, 0x08, 0x80, 0x34, 0x12, 0x7F, 0xFF, 0x0F, 0xFF};
    // Samples: 0x800 (negative), 0x800 (negative), 0x234, 0x7F1, 0xFFF (negative); byte 8 is not a sample's.
    clamp_negative_12bit(twelve, 5);
    const uint8_t expected[9] = {0x00, 0x00, 0x00, 0x34, 0x12, 0x7F, 0x00, 0x00, 0xFF};
    EXPECT_EQ(0, memcmp(twelve, expected, 9));
    int16_t words[4] = {-1, 5, -32768, 32767};
    clamp_negative_i16(words, 4);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[2], 0);
    EXPECT_EQ(words[3], 32767);
    int8_t bytes[3] = {-5, 4, -128};
    clamp_negative_i8(bytes, 2);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[2], -128) << "past the count";
    // Each channel is read as a signed byte: 0xFF is -1 and 0x80 is -128, so both become 0.
    RGBQUAD quads[1] = {{0xFF, 5, 0x80, 0x90}};
    clamp_negative_rgbquad(quads, 1);
    EXPECT_EQ(quads[0].rgbBlue, 0);
    EXPECT_EQ(quads[0].rgbGreen, 5);
    EXPECT_EQ(quads[0].rgbRed, 0);
    EXPECT_EQ(quads[0].rgbReserved, 0x90) << "the fourth byte is no channel";
}

TEST(HandleUtilities, TextStepping) {
    char out[8];
    memset(out, 'x', sizeof out);
    // A count of 0 stands for the whole string; a count above 0 limits the characters taken, as
    // with "ab" below.
    ASSERT_EQ(copy_counted_string("hello", 0, out, 8), 1);
    EXPECT_STREQ(out, "hello");
    memset(out, 'x', sizeof out);
    ASSERT_EQ(copy_counted_string("abcdefghij", 0, out, 4), 1);
    EXPECT_EQ(0, memcmp(out, "abcdx", 5)) << "no room for the terminator";
    ASSERT_EQ(copy_counted_string("abcdef", 2, out, 8), 1);
    EXPECT_STREQ(out, "ab");
    ASSERT_EQ(copy_counted_string(nullptr, 0, out, 8), 1);
    EXPECT_STREQ(out, "");
    const wchar_t pair[] = {0xD83D, 0xDE00, L'a', 0};
    EXPECT_EQ(next_utf16_char(pair, 3), pair + 2);
    // With one unit left the pair is cut, and the step must not go past the end to complete it.
    EXPECT_EQ(next_utf16_char(pair, 1), pair + 1);
    EXPECT_EQ(next_utf16_char(pair + 2, 1), pair + 3);
    EXPECT_EQ(next_utf16_char(pair, 0), pair);
    // The literal is split after \xAC and \xC3 because a hex escape would otherwise swallow the
    // letters a and b as further digits.
    const char* utf8 = "\xE2\x82\xAC" "a\xC3" "b\xF0\x9F\x98\x80";
    EXPECT_EQ(next_utf8_char(utf8, 9), utf8 + 3) << "a three-byte sequence";
    EXPECT_EQ(next_utf8_char(utf8, 2), utf8 + 2) << "cut by the bytes left";
    EXPECT_EQ(next_utf8_char(utf8 + 3, 5), utf8 + 4);
    EXPECT_EQ(next_utf8_char(utf8 + 4, 5), utf8 + 5) << "a lead byte without its continuation";
    EXPECT_EQ(next_utf8_char(utf8 + 6, 4), utf8 + 10);
    EXPECT_EQ(next_utf8_char(utf8 + 7, 3), utf8 + 8) << "a stray continuation byte";
    EXPECT_EQ(next_utf8_char(nullptr, 3), nullptr);
}

class HandleFiles : public bitmapkit::StorageTest {};

// Uses the storage fixture for its private directory and fixed disk figure. The host helpers take
// host paths, while the library gets the same files as Windows paths.
TEST_F(HandleFiles, FileCopiesAndTheTemporarySpace) {
    const std::string from = tempHost_ + "/a.bin", to = tempHost_ + "/b.bin";
    ASSERT_TRUE(host::WriteFile(from, std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(copy_file_plain(host::WinPath(from).c_str(), host::WinPath(to).c_str(), 0), 1);
    std::vector<uint8_t> back;
    ASSERT_TRUE(host::ReadFile(to, &back));
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(get_temp_free_space(), 100ull << 30) << "the fixture's disk figure";
    lock_library_settings();
    unlock_library_settings();
    EXPECT_EQ(attached_placeholder_ok(), 1);
    // The fixture empties this directory when a test starts but does not do so at the end, so the
    // copies are removed here.
    host::Run("rm -f '" + from + "' '" + to + "'");
}
