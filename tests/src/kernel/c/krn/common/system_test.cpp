/*
 * Checks a set of low-level system helpers: raw memory routines, error text formatting, the cached
 * screen resolution, source tags, locale switching, and small wrappers over the system. Several
 * tests touch state that belongs to the whole process, namely the cached resolution, the C locale
 * and the kernel temporary directory, so what ran earlier in the same process can matter. Where
 * the machine or the C run time cannot support a check, the test skips instead of failing.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <locale.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include "src/kernel/c/krn/common/system.h"

namespace {
// Packs its arguments into a va_list, the form format_error_message takes. The buffer holds 16
// characters, so at most 15 and a terminator come back. The return statement reads up to that
// terminator, so the call has to write one even for a null format.
std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[16];
    va_list arguments;
    va_start(arguments, format);
    format_error_message(buffer, 16, format, arguments);
    va_end(arguments);
    return buffer;
}
}  // namespace

TEST(MemoryBlocks, CompareIsUnsignedAndStopsAtTheFirstDifference) {
    struct Case {
        const char* a;
        const char* b;
        size_t count;
        int expected;
    } cases[] = {
        { "abcA", "abcB", 4, -1 },  // fourth byte lower
        { "abcA", "abcB", 3, 0 },
        { "\x80", "\x7F", 1, 1 },   // unsigned bytes
        { "\x7F", "\x80", 1, -1 },
        { "abcdefgh1", "abcdefgh2", 9, -1 },  // past two equal words
        { "abcdXfgh", "abcdAfgh", 8, 1 },
        { "x", "y", 0, 0 },
    };
    // The expected values are exact, not just signs: 'X' against 'A' must give 1, not the byte
    // difference of 23.
    for (const Case& c : cases) EXPECT_EQ(mem_compare(c.a, c.b, c.count), c.expected) << c.a << " " << c.count;
    EXPECT_EQ(mem_compare_nocase("HELLO\0WORLD", "hello\0world", 11), 0) << "a zero byte does not stop it";
    // Only the eleventh and last byte differs, so the compare has to get past the zero byte to see
    // it.
    EXPECT_NE(mem_compare_nocase("HELLO\0WORLD", "hello\0worle", 11), 0);
    // '[' is 0x5B and '{' is 0x7B, the same 0x20 apart as 'A' and 'a', so folding by that bit
    // alone would wrongly match them.
    EXPECT_NE(mem_compare_nocase("[", "{", 1), 0) << "only letters fold";

    char buffer[8] = "abcdefg";
    EXPECT_EQ(mem_fill_dest(buffer, 'x', 2), buffer);
    EXPECT_STREQ(buffer, "xxcdefg");
    EXPECT_EQ(mem_copy_dest(buffer, "12", 2), buffer);
    // Source and target overlap. From "12cdefg" the three bytes "12c" land one place to the right,
    // giving "112cefg"; a plain forward byte copy would repeat the first byte and give "1111efg".
    mem_move(buffer + 1, buffer, 3);
    EXPECT_STREQ(buffer, "112cefg");
    EXPECT_EQ(mem_find_byte(buffer, 'e', 7), buffer + 4);
    // The 'e' sits at index 4, just outside the four bytes searched.
    EXPECT_EQ(mem_find_byte(buffer, 'e', 4), nullptr);
}

TEST(ErrorMessage, FormatsIntoTheBufferOrEmpty) {
    EXPECT_EQ(Format(nullptr), L"");
    EXPECT_EQ(Format(L"lock %d of %ls", 3, L"bmp"), L"lock 3 of bmp");
    EXPECT_EQ(Format(L"%ls", L"0123456789abcdefXYZ"), L"0123456789abcde") << "cut and terminated";
}

// The first two checks need a process in which nothing has called cache_screen_dpi yet.
TEST(ScreenDpi, ZeroUntilCachedThenTheScreensValues) {
    EXPECT_EQ(get_screen_dpi_x(), 0);
    EXPECT_EQ(get_screen_dpi_y(), 0);
    cache_screen_dpi();
    HDC dc = GetDC(nullptr);
    if (!dc) GTEST_SKIP() << "no screen device context";
    EXPECT_EQ(get_screen_dpi_x(), GetDeviceCaps(dc, LOGPIXELSX));
    EXPECT_EQ(get_screen_dpi_y(), GetDeviceCaps(dc, LOGPIXELSY));
    ReleaseDC(nullptr, dc);
}

TEST(SourceTag, WideAndNarrowGiveTheSameText) {
    wchar_t fromWide[TAG_TEXT_CHARS] = {};
    wchar_t fromNarrow[TAG_TEXT_CHARS] = {};
    tag_text_to_wide(fromWide, L"alloc.cpp");
    tag_text_to_wide(fromNarrow, "alloc.cpp");
    EXPECT_STREQ(fromWide, L"alloc.cpp");
    EXPECT_STREQ(fromNarrow, L"alloc.cpp");
    wchar_t empty[TAG_TEXT_CHARS] = {};
    tag_text_to_wide(empty, nullptr);
    EXPECT_STREQ(empty, L"");
    tag_text_to_wide(empty, "");
    EXPECT_STREQ(empty, L"");
    // Long tags are cut to 263 characters.
    std::string longNarrow(400, 'n');
    std::wstring longWide(400, L'w');
    // The eight extra elements are a guard area: filled with '#', the first of them must survive
    // both cuts.
    wchar_t cut[TAG_TEXT_CHARS + 8];
    wmemset(cut, L'#', TAG_TEXT_CHARS + 8);
    tag_text_to_wide(cut, longNarrow.c_str());
    EXPECT_EQ(std::wstring(cut), std::wstring(263, L'n'));
    wmemset(cut, L'#', TAG_TEXT_CHARS + 8);
    tag_text_to_wide(cut, longWide.c_str());
    EXPECT_EQ(std::wstring(cut), std::wstring(263, L'w'));
    EXPECT_EQ(cut[TAG_TEXT_CHARS], L'#');
}

TEST(LockedSetlocale, ChangesOnlyTheCallingThreadWhereTheRunTimeAllowsIt) {
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    std::string before = setlocale(LC_NUMERIC, nullptr);
    std::atomic<int> stage{ 0 };
    bool perThread = false;
    std::thread other([&] {
        const char* result = locked_setlocale(LC_NUMERIC, "German_Germany.1252");
        if (!result) {
            stage = -1;
            return;
        }
        // An argument of 0 only queries the mode, so this shows what locked_setlocale left set for
        // this thread. The plain bool is safe to read later because join comes first.
        perThread = _configthreadlocale(0) == _ENABLE_PER_THREAD_LOCALE;
        char text[16];
        snprintf(text, sizeof(text), "%.1f", 1.5);
        EXPECT_STREQ(text, "1,5");
        // A null locale name asks for the current one without changing it.
        const wchar_t* wide = locked_wsetlocale(LC_NUMERIC, nullptr);
        ASSERT_NE(wide, nullptr);
        EXPECT_NE(std::wstring(wide).find(L"German"), std::wstring::npos);
        if (!perThread) locked_setlocale(LC_NUMERIC, before.c_str());
        stage = 1;
    });
    other.join();
    if (stage < 0) GTEST_SKIP() << "no German locale";
    // The run time of this build (msvcrt) has no per-thread locales: the switch
    // is then process-wide, and the thread above put the old one back.
    if (!perThread) GTEST_SKIP() << "the C run time has no per-thread locales";
    EXPECT_EQ(std::string(setlocale(LC_NUMERIC, nullptr)), before);
    char text[16];
    snprintf(text, sizeof(text), "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
}

TEST(SystemHelpers, TempPathMoveAndRecord) {
    init_temp_path_from_system();
    wchar_t expected[TEMP_DIRECTORY_CHARS];
    GetTempPathW(TEMP_DIRECTORY_CHARS, expected);
    EXPECT_STREQ(g_kernelTempDirectory, expected);

    // GetTempPathW ends its result with a backslash, so the names are appended directly.
    std::wstring from = std::wstring(expected) + L"vorn_move_a.tmp";
    std::wstring to = std::wstring(expected) + L"vorn_move_b.tmp";
    DeleteFileW(to.c_str());
    HANDLE f = CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    EXPECT_TRUE(fwd_MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetFileAttributesW(from.c_str()), INVALID_FILE_ATTRIBUTES);
    // The first move took the source away, so repeating it must fail.
    EXPECT_FALSE(fwd_MoveFileExW(from.c_str(), to.c_str(), 0));
    DeleteFileW(to.c_str());

    // The first element holds the record's size in bytes, 3 * 4 = 12. With a matching size the
    // other two become 0 and 1; with 16 the call returns -789 and leaves them alone.
    uint32_t record[3] = { 12, 7, 7 };
    EXPECT_EQ(init_twelve_byte_record(nullptr), -13);
    EXPECT_EQ(init_twelve_byte_record(record), 1);
    EXPECT_EQ(record[1], 0u);
    EXPECT_EQ(record[2], 1u);
    uint32_t wrong[3] = { 16, 7, 7 };
    EXPECT_EQ(init_twelve_byte_record(wrong), -789);
    EXPECT_EQ(wrong[1], 7u);
    EXPECT_EQ(wrong[2], 7u);
}
