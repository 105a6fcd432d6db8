/*
 * Checks four pieces of kernel state that belong to no object: directory slots, a memory
 * threshold, a set of global limits and a block of 21 words. The tests share one pattern: store a
 * good value, offer a bad one, then read back to prove that the refusal left the good one alone.
 * The state outlives a test, so the first three tests clear or restore what they changed. The
 * option block stays set, so its test needs a process in which the first word has not been set
 * yet.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include "src/kernel/c/krn/common/kernelsettings.h"

TEST(DirectorySlots, SeparatorAppendedAndChecks) {
    // Either slash counts as a separator already present. Empty text stays empty instead of
    // becoming a lone backslash, which would name the root of a drive.
    struct Case {
        const wchar_t* text;
        const wchar_t* stored;
    } cases[] = {
        { L"C:\\lib", L"C:\\lib\\" },
        { L"C:\\lib\\", L"C:\\lib\\" },
        { L"C:/lib/", L"C:/lib/" },
        { L"", L"" },
    };
    wchar_t buffer[DIRECTORY_SLOT_CHARS];
    for (const Case& c : cases) {
        ASSERT_EQ(set_directory_slot(1, c.text), 1) << c.text;
        ASSERT_EQ(get_directory_slot(1, buffer, DIRECTORY_SLOT_CHARS), 1);
        EXPECT_STREQ(buffer, c.stored);
        EXPECT_STREQ(get_directory_slots()[1], c.stored);
    }
    // Slot 4 is refused while slot 3 is used below. 0xFFFFFFFF makes sure a huge unsigned index is
    // not taken for -1 and let through.
    EXPECT_EQ(set_directory_slot(4, L"x"), -13);
    EXPECT_EQ(set_directory_slot(0xFFFFFFFFu, L"x"), -13);
    EXPECT_EQ(get_directory_slot(4, buffer, DIRECTORY_SLOT_CHARS), -13);
    EXPECT_EQ(get_directory_slot(0, nullptr, DIRECTORY_SLOT_CHARS), -13);

    // Texts that do not fit with their separator are refused and change nothing.
    ASSERT_EQ(set_directory_slot(3, L"D:\\keep"), 1);
    // The limit is 264 characters including separator and terminator: 262 + 1 + 1 fits, while 263
    // letters would need 265.
    std::wstring fits(262, L'a');
    std::wstring fitsWithSlash = std::wstring(262, L'a') + L"\\";
    std::wstring tooLong(263, L'a');
    EXPECT_EQ(set_directory_slot(3, tooLong.c_str()), -13);
    EXPECT_STREQ(get_directory_slots()[3], L"D:\\keep\\");
    EXPECT_EQ(set_directory_slot(3, std::wstring(400, L'b').c_str()), -13);
    EXPECT_EQ(set_directory_slot(3, nullptr), -13);
    EXPECT_STREQ(get_directory_slots()[3], L"D:\\keep\\");
    // These 263 characters fit because nothing has to be appended. The 262 letters set next gain a
    // separator and end up as the same stored string.
    EXPECT_EQ(set_directory_slot(3, fitsWithSlash.c_str()), 1);
    EXPECT_EQ(set_directory_slot(3, fits.c_str()), 1);
    EXPECT_EQ(std::wstring(get_directory_slots()[3]), fitsWithSlash);
    // A buffer too small for the text and its terminator is not written.
    buffer[0] = L'?';
    EXPECT_EQ(get_directory_slot(3, buffer, 263), -290);
    EXPECT_EQ(buffer[0], L'?');
    EXPECT_EQ(get_directory_slot(3, buffer, 264), 1);
    set_directory_slot(3, L"");
    set_directory_slot(1, L"");
}

TEST(MemoryThreshold, SetAndGet) {
    // Read ahead of the sets below, so it sees what start-up left.
    EXPECT_EQ(get_memory_threshold_value(-2), 1536000000) << "defaults set by the host initialiser";
    MemoryThresholdSetting out = { 0, 77 };
    struct Case {
        uint32_t size;
        int64_t value;
        int expected;
        // A negative entry marks a refused call, after which the earlier 123 must still be there.
        // Among the negative inputs -1 is accepted and stores the default, while -2 and INT64_MIN
        // are refused.
        int64_t stored;
    } cases[] = {
        { 12, 5000, 1, 5000 },
        { 12, 0, 1, 0 },
        { 12, 0x7FFFFFFFFFFFll, 1, 0x7FFFFFFFFFFFll },
        { 12, -1, 1, MEMORY_THRESHOLD_DEFAULT },
        { 12, -2, -13, -1 },
        { 12, INT64_MIN, -13, -1 },
        { 16, 5, -789, -1 },
        { 0, 5, -789, -1 },
    };
    for (const Case& c : cases) {
        // Clearing and then storing 123 gives each case the same starting point, so no result
        // depends on the case before it.
        ASSERT_EQ(set_memory_threshold(nullptr), 1);
        ASSERT_EQ(get_memory_threshold_value(0), 0) << "null clears";
        MemoryThresholdSetting in = { 12, 123 };
        ASSERT_EQ(set_memory_threshold(&in), 1);
        in = { c.size, c.value };
        EXPECT_EQ(set_memory_threshold(&in), c.expected) << c.value;
        EXPECT_EQ(get_memory_threshold_value(0), c.stored < 0 ? 123 : c.stored) << c.value;
    }
    EXPECT_EQ(get_memory_threshold(&out, 11), -789);
    EXPECT_EQ(get_memory_threshold(nullptr, 11), -789) << "the size is checked first";
    EXPECT_EQ(get_memory_threshold(nullptr, 12), -13);
    EXPECT_EQ(get_memory_threshold(&out, 12), 1);
    EXPECT_EQ(out.size, 12u);
    // Still 123, because the last case in the table was refused for its size of 0.
    EXPECT_EQ(out.value, 123);
    // The layout: the value follows the size word with no gap.
    unsigned char raw[12];
    // Four bytes of size and eight of value make 12. With natural alignment the value would sit at
    // offset 8 and the structure would take 16 bytes, a size the table above expects to be
    // refused.
    memcpy(raw, &out, 12);
    int64_t v;
    memcpy(&v, raw + 4, 8);
    EXPECT_EQ(v, 123);
    set_memory_threshold(nullptr);
}

TEST(GlobalLimits, FreshValuesAndChecks) {
    GlobalLimits limits;
    EXPECT_EQ(get_global_limits(nullptr, 32), -814);
    EXPECT_EQ(get_global_limits(&limits, 31), -789);
    ASSERT_EQ(get_global_limits(&limits, 32), 1);
    EXPECT_EQ(limits.size, 32u);
    EXPECT_EQ(limits.reserved, 0u);
    EXPECT_EQ(limits.resolutionThreshold, 96);
    EXPECT_EQ(limits.pageWidth, 8.5);
    EXPECT_EQ(limits.pageHeight, 11.0);
    EXPECT_EQ(limits.unit, 1u);
    // Three 4-byte words come first, so the doubles start at 12 and end at 28, where the unit
    // follows. Natural alignment would move pageWidth to 16 and break the 32-byte layout.
    EXPECT_EQ(offsetof(GlobalLimits, pageWidth), 12u);
    EXPECT_EQ(offsetof(GlobalLimits, unit), 28u);

    GlobalLimits change = { 32, 0, 150, 210.0, 297.0, 2 };
    GlobalLimits bad = change;
    bad.unit = 0;
    EXPECT_EQ(set_global_limits(&bad), -13);
    bad = change;
    bad.size = 28;
    EXPECT_EQ(set_global_limits(&bad), -789);
    EXPECT_EQ(set_global_limits(nullptr), -814);
    GlobalLimits now;
    get_global_limits(&now, 32);
    // Comparing raw bytes works because the packed fields fill the 32 bytes without padding.
    EXPECT_EQ(memcmp(&now, &limits, 32), 0) << "refusals change nothing";
    EXPECT_EQ(set_global_limits(&change), 1);
    get_global_limits(&now, 32);
    EXPECT_EQ(memcmp(&now, &change, 32), 0);
    EXPECT_EQ(set_global_limits(&limits), 1);
}

TEST(OptionBlock, NotReadableUntilAFirstWordIsSet) {
    uint32_t block[21];
    init_option_block();
    EXPECT_EQ(get_option_block(nullptr), -13);
    EXPECT_EQ(get_option_block(block), -30);
    EXPECT_EQ(set_option_block(nullptr), -13);
    uint32_t zero[21] = {};
    // A non-zero word elsewhere does not make the block readable; the first word alone decides
    // that here.
    zero[5] = 9;
    EXPECT_EQ(set_option_block(zero), 1);
    EXPECT_EQ(get_option_block(block), -30) << "the first word is still 0";
    uint32_t set[21];
    for (int i = 0; i < 21; ++i) set[i] = 100 + i;
    EXPECT_EQ(set_option_block(set), 1);
    init_option_block();  // once set, the block is not cleared
    // Wiped first, so that a match with the stored words can come only from the call below.
    memset(block, 0, sizeof(block));
    EXPECT_EQ(get_option_block(block), 1);
    EXPECT_EQ(memcmp(block, set, 84), 0);
}
