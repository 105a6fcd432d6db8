/*
 * Checks conversions between wide text, UTF-8 and the ANSI code page, along with the objects and
 * copies that own the results. The UTF-8 functions return a character or byte count, with 0 for
 * failure, while most of the ANSI ones return 1 or a negative status. Much of the checking sits at
 * buffer edges: whether a terminator fits, and what is left in the output when it does not. The
 * directory slots are shared by the process, and some checks of unmappable characters run only
 * under code page 1252.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include "src/kernel/c/krn/common/kernelsettings.h"
#include "src/kernel/c/krn/common/ownedtext.h"
#include "src/kernel/c/krn/common/textconv.h"

// A source count of 0 means "up to the terminator", and the result then leaves the terminator out.
// The '#' filling shows which elements a call wrote.
TEST(Utf8Conversion, CountsTerminatorsAndBufferEdges) {
    wchar_t wide[8];
    wmemset(wide, L'#', 8);
    EXPECT_EQ(utf8_to_wide("abc", 0, wide, 8), 3);
    EXPECT_EQ(std::wstring(wide), L"abc");
    wmemset(wide, L'#', 8);
    EXPECT_EQ(utf8_to_wide("abc", 0, wide, 3), 3) << "exactly three: no room for a terminator";
    // The fourth element lies outside the size of 3 that was passed, so it must still be '#'.
    EXPECT_EQ(std::wstring(wide, 4), std::wstring(L"abc#"));
    EXPECT_EQ(utf8_to_wide("abcdef", 2, wide, 8), 2);
    EXPECT_STREQ(wide, L"ab");
    EXPECT_EQ(utf8_to_wide("abc", 4, wide, 8), 4) << "a count with the terminator keeps it";
    EXPECT_STREQ(wide, L"abc");
    // A null source still leaves an empty, terminated output, whereas the zero size below must not
    // write at all.
    EXPECT_EQ(utf8_to_wide(nullptr, 0, wide, 8), 0);
    EXPECT_STREQ(wide, L"");
    EXPECT_EQ(utf8_to_wide("abc", 0, nullptr, 8), 0);
    wide[0] = L'#';
    EXPECT_EQ(utf8_to_wide("abc", 0, wide, 0), 0) << "a zero size converts nothing";
    EXPECT_EQ(wide[0], L'#');

    char narrow[8];
    memset(narrow, '#', 8);
    // Three characters become 2 + 1 + 2 = 5 bytes.
    EXPECT_EQ(wide_to_utf8(L"\u00e9t\u00e9", 0, narrow, 8), 5);
    EXPECT_STREQ(narrow, "\xc3\xa9t\xc3\xa9");
    // Ten bytes do not fit in eight, and the call fails instead of cutting the text.
    EXPECT_EQ(wide_to_utf8(L"abcdefghij", 0, narrow, 8), 0) << "too small";
    EXPECT_EQ(wide_to_utf8(nullptr, 0, narrow, 8), 0);
    EXPECT_STREQ(narrow, "");
    EXPECT_EQ(wide_to_utf8(L"x", 0, narrow, 0), 0);
}

TEST(Utf8TextHolder, ConvertsBothWaysAndReusesItsBuffers) {
    Utf8TextHolder holder;
    int status = 99;
    // Null in gives null out with status 1, so callers must look at the status, not the pointer,
    // to notice a failure.
    EXPECT_EQ(holder.to_wide(nullptr, &status), nullptr);
    EXPECT_EQ(status, 1);
    const wchar_t* empty = holder.to_wide("", &status);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, L"");
    EXPECT_EQ(status, 1);
    const wchar_t* wide = holder.to_wide("gr\xc3\xbc\xc3\x9f", &status);
    EXPECT_STREQ(wide, L"gr\u00fc\u00df");
    EXPECT_EQ(status, 1);
    // The same address comes back, so text returned earlier is overwritten by the next conversion
    // in that direction.
    EXPECT_EQ(holder.to_wide("ab", &status, 0), wide) << "a large enough buffer is reused";

    status = 99;
    EXPECT_EQ(holder.to_utf8(nullptr, &status), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(holder.to_utf8(L"", &status), "");
    // The literal is split because a hexadecimal escape takes every hex digit that follows, so
    // "\xac1" would be read as one escape.
    EXPECT_STREQ(holder.to_utf8(L"\u20ac1", &status), "\xe2\x82\xac" "1");
    EXPECT_EQ(status, 1);
    // With 16-bit wide characters this is a surrogate pair, which must become one four-byte
    // sequence. The status pointer may be null.
    EXPECT_STREQ(holder.to_utf8(L"\U0001F600", nullptr, 0), "\xf0\x9f\x98\x80");
    holder.release();
    EXPECT_STREQ(holder.to_utf8(L"again", &status), "again");
}

TEST(AnsiConversion, StatusCodes) {
    char out[16];
    EXPECT_EQ(wide_to_ansi(L"plain", out, 16), 1);
    EXPECT_STREQ(out, "plain");
    // Five characters need six bytes with the terminator.
    EXPECT_EQ(wide_to_ansi(L"plain", out, 5), -290) << "no room for the terminator";
    EXPECT_EQ(wide_to_ansi(L"plain", out, 0), -290);
    EXPECT_EQ(wide_to_ansi(nullptr, out, 16), -13);
    wchar_t wide[16];
    EXPECT_EQ(ansi_to_wide("plain", wide, 16), 1);
    EXPECT_STREQ(wide, L"plain");
    EXPECT_EQ(ansi_to_wide("plain", wide, 3), -290);
    EXPECT_EQ(ansi_to_wide("plain", wide, 0), -290);

    struct Case {
        DWORD error;
        int status;
    } cases[] = { { 122, -290 }, { 87, -13 }, { 1004, -13 }, { 1113, -1488 }, { 5, 0 }, { 0, 0 } };
    // Errors without a mapping of their own give 0, and so does error 0.
    for (const Case& c : cases) EXPECT_EQ(map_conversion_error(c.error), c.status) << c.error;

    // Skipping leaves the test here, so checks that hold under other code pages belong above this
    // line.
    if (GetACP() != 1252) GTEST_SKIP() << "the checks of unmappable characters assume code page 1252";
    EXPECT_EQ(wide_to_ansi(L"\u4e2d", out, 16), -1851);
    EXPECT_EQ(wide_to_ansi(L"\u0101", out, 16), -1851) << "no best-fit 'a'";
    EXPECT_EQ(wide_to_ansi(L"\u00e9", out, 16), 1);
    EXPECT_STREQ(out, "\xe9");
    EXPECT_EQ(wide_to_ansi_dup(L"x\u4e2d"), nullptr) << "an unmappable character fails the copy";
}

TEST(AnsiCopies, DuplicatesAndBoundedCopies) {
    wchar_t* wide = ansi_to_wide_dup("copy me");
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide, L"copy me");
    free_text_copy(wide);
    EXPECT_EQ(ansi_to_wide_dup(nullptr), nullptr);
    char* narrow = wide_to_ansi_dup(L"back");
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "back");
    free_text_copy(narrow);
    narrow = wide_to_ansi_dup_dbcs(L"back");
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "back");
    free_text_copy(narrow);
    // Releasing null is allowed, and one function frees both wide and narrow copies.
    free_text_copy(nullptr);
    EXPECT_EQ(wide_to_ansi_dup(nullptr), nullptr);

    wchar_t out[4];
    EXPECT_EQ(copy_wide_text(out, L"abc", 4), 1);
    EXPECT_STREQ(out, L"abc");
    // The result 0 reports that text was lost, but the output still holds the first three
    // characters and a terminator.
    EXPECT_EQ(copy_wide_text(out, L"abcd", 4), 0);
    EXPECT_STREQ(out, L"abc") << "cut and terminated";

    char multibyte[8];
    EXPECT_EQ(wide_to_multibyte_crt(L"abc", multibyte, 8), 1);
    EXPECT_STREQ(multibyte, "abc");
    EXPECT_EQ(wide_to_multibyte_crt(L"abcdefghij", multibyte, 8), 0);
}

TEST(AnsiDirectorySlots, SetAndGetThroughAnsi) {
    EXPECT_EQ(set_directory_slot_ansi(2, "C:\\family"), 1);
    // The setter adds the closing backslash, which makes the stored path 10 characters long.
    EXPECT_STREQ(get_directory_slots()[2], L"C:\\family\\");
    EXPECT_EQ(set_directory_slot_ansi(2, nullptr), -13);
    EXPECT_EQ(set_directory_slot_ansi(4, "C:\\x"), -13);
    char out[32];
    EXPECT_EQ(get_directory_slot_ansi(2, out, 32), 1);
    EXPECT_STREQ(out, "C:\\family\\");
    EXPECT_EQ(get_directory_slot_ansi(4, out, 32), -13);
    EXPECT_EQ(get_directory_slot_ansi(2, nullptr, 32), -13);
    EXPECT_EQ(get_directory_slot_ansi(2, out, 0), -13);
    char large[100000];
    EXPECT_EQ(get_directory_slot_ansi(2, large, sizeof(large)), 1) << "a large output needs no large scratch block";
    EXPECT_STREQ(large, "C:\\family\\");
    // A text that does not fit, or does not convert, is not reported as read.
    EXPECT_EQ(get_directory_slot_ansi(2, out, 4), -290);
    // Ten characters and a terminator need 11 bytes, so 10 is refused and 11, next, is just
    // enough.
    EXPECT_EQ(get_directory_slot_ansi(2, out, 10), -290);
    EXPECT_EQ(get_directory_slot_ansi(2, out, 11), 1);
    EXPECT_STREQ(out, "C:\\family\\");
    set_directory_slot(2, L"C:\\\x4E2D\\");
    EXPECT_EQ(get_directory_slot_ansi(2, out, 32), -1851);
    // Empties the shared slot so that the path does not stay behind for later tests.
    set_directory_slot(2, L"");
}

TEST(OwnedTexts, CopiesSlotsAndSeparators) {
    // A non-null marker that must not be followed or freed. It proves that the call stores null
    // itself when the source is null.
    wchar_t* wide = reinterpret_cast<wchar_t*>(1);
    EXPECT_EQ(ansi_to_wide_copy(&wide, nullptr), 1);
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(ansi_to_wide_copy(&wide, "name"), 1);
    EXPECT_STREQ(wide, L"name");
    // These copies belong to the caller and are released with free, not with free_text_copy.
    free(wide);
    char* narrow = reinterpret_cast<char*>(1);
    EXPECT_EQ(wide_to_ansi_copy(&narrow, nullptr), 1);
    EXPECT_EQ(narrow, nullptr);
    EXPECT_EQ(wide_to_ansi_copy(&narrow, L"name"), 1);
    EXPECT_STREQ(narrow, "name");
    free(narrow);
    if (GetACP() == 1252) {
        EXPECT_EQ(wide_to_ansi_copy(&narrow, L"\u4e2d"), -1);
        // The pointer still held the address freed above, so the failed call has to overwrite it
        // with null.
        EXPECT_EQ(narrow, nullptr);
    }

    wchar_t* slot = reinterpret_cast<wchar_t*>(1);
    EXPECT_EQ(duplicate_wide_text(nullptr, L"x"), -814);
    EXPECT_EQ(duplicate_wide_text(&slot, L""), 1);
    EXPECT_EQ(slot, nullptr) << "an empty text stores null";
    EXPECT_EQ(duplicate_wide_text(&slot, L"kept"), 1);
    EXPECT_STREQ(slot, L"kept");
    free(slot);

    WideStringHolder holder;
    const wchar_t* text = L"C:\\a\\b";
    // With no forward slash there is nothing to change: the result is 0, the pointer stays on the
    // caller's text and the holder allocates nothing.
    EXPECT_EQ(normalize_path_separators(&text, &holder), 0);
    EXPECT_STREQ(text, L"C:\\a\\b");
    EXPECT_EQ(holder.text, nullptr);
    text = L"C:/a/b\\c";
    EXPECT_EQ(normalize_path_separators(&text, &holder), 1);
    // The changed copy lives in the holder, so the pointer is valid only as long as the holder
    // keeps that buffer.
    EXPECT_EQ(text, holder.text);
    EXPECT_STREQ(text, L"C:\\a\\b\\c");

    WideStringHolder zeroed(1);
    ASSERT_EQ(zeroed.reserve(4), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zeroed.text[i], 0);
    // Marks the old contents before growing from 4 to 10 elements, so that kept and newly cleared
    // room can be told apart.
    wmemset(zeroed.text, L'x', 4);
    ASSERT_EQ(zeroed.reserve(10), 1);
    EXPECT_EQ(zeroed.capacity, 10u);
    EXPECT_EQ(zeroed.text[3], L'x');
    for (int i = 4; i < 10; ++i) EXPECT_EQ(zeroed.text[i], 0) << "added room cleared";
    EXPECT_EQ(zeroed.reserve(0x7FFFFFFF), 0) << "too large: refused";
    // The refused request leaves the earlier capacity in place.
    EXPECT_EQ(zeroed.capacity, 10u);
}
