/*
 * Checks the texts that error_text_lookup gives for error codes against a generated table, a
 * handwritten list and hand-picked codes. Most comparisons go through Lookup, which expects a
 * successful call into a full-size buffer, and ExpectedText builds what a table row should give.
 * Names of libraries come from compose_error_text_dll_name, so the expected texts follow its
 * naming. A code without a text of its own is still a successful lookup and gives the default
 * text. The buffer test calls error_text_lookup directly to fix its answers for short, empty and
 * null buffers.
 */
#include <gtest/gtest.h>
#include <climits>
#include <map>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/kernelerrors.h"

namespace {

// The form decides which other fields count: libraryId is used by form 1 only, and form 2 ignores
// text.
struct Expected {
    int code;
    int form;  // 0 plain, 1 with a DLL file name for %s, 2 feature not supported
    int libraryId;
    const wchar_t* text;
};

// Generated from the product's list of error texts by tools/errortexts/generate.py.
const Expected kExpected[] = {
#include "errortexts_expected.inc"
};

const std::wstring kDefault = L"Internal or Unrecognized Error!";

std::wstring Lookup(int code) {
    wchar_t buffer[KERNEL_ERROR_TEXT_MAX];
    // The visible fill makes a character that the lookup skips show up as # in the comparison, not
    // as leftover stack contents.
    wmemset(buffer, L'#', KERNEL_ERROR_TEXT_MAX);
    EXPECT_EQ(1, error_text_lookup(code, buffer, KERNEL_ERROR_TEXT_MAX)) << code;
    return buffer;
}

std::wstring DllName(int libraryId) {
    wchar_t name[512] = L"";
    compose_error_text_dll_name(libraryId, -1, name);
    return name;
}

std::wstring ExpectedText(const Expected& row) {
    if (row.form == 2)
        return L"Feature not supported.\r\n"
               L"Support for the requested feature is unavailable.\r\n"
               L"This could be due to:\r\n"
               L"  * The file format does not support this feature.\r\n"
               L"  * The required dll is missing from your system.";
    std::wstring text = row.text;
    if (row.form == 1) {
        size_t at = text.find(L"%s");
        EXPECT_NE(std::wstring::npos, at) << row.code;
        // A row of form 1 must contain %s, because replace throws out_of_range when find gave
        // npos. The 2 is the length of %s, so the name may have any length.
        text.replace(at, 2, DllName(row.libraryId));
    }
    return text;
}

TEST(ErrorTexts, EveryListedCodeHasItsText) {
    // Counting by code reveals a code listed twice, which comparing texts alone would pass if both
    // rows agreed.
    std::map<int, int> seen;
    for (const Expected& row : kExpected) {
        ++seen[row.code];
        EXPECT_EQ(ExpectedText(row), Lookup(row.code)) << "code " << row.code;
    }
    for (auto& [code, count] : seen) EXPECT_EQ(1, count) << code;
    EXPECT_EQ(654u, seen.size());
}

TEST(ErrorTexts, EveryOtherCodeHasTheDefaultText) {
    std::map<int, bool> listed;
    for (const Expected& row : kExpected) listed[row.code] = true;
    for (int code = -4000; code <= 4000; ++code) {
        if (!listed.count(code)) {
            EXPECT_EQ(kDefault, Lookup(code)) << "code " << code;
        }
    }
    // These codes are checked without consulting the table. -1947 and 105 lie just outside the
    // span -1946 to 104, which has 2051 codes. With an index formed as code + 1946, 105 would give
    // 2051, one past the end, and INT_MAX - 1945 is the smallest code whose signed sum would
    // overflow.
    for (int code : { INT_MIN, INT_MIN + 1, -1947, 105, 2051 - 1946, INT_MAX, INT_MAX - 1945 })
        EXPECT_EQ(kDefault, Lookup(code)) << "code " << code;
}

// The codes that the runtime services return themselves, written out apart from
// the generated list so that the two are checked against each other.
TEST(ErrorTexts, RuntimeServiceCodes) {
    struct Row { int code; const wchar_t* text; };
    const Row rows[] = {
        { KERNEL_SUCCESS, L"Success" },
        { KERNEL_FAILURE, L"Function not successful" },
        { KERNEL_SUCCESS_QUIT, L"Successful. You can quit now" },
        { KERNEL_ERROR_NO_MEMORY, L"Not enough memory available" },
        { KERNEL_ERROR_FILE_SEEK, L"Error seeking to position" },
        { KERNEL_ERROR_FILE_WRITE, L"Error writing file" },
        { KERNEL_ERROR_FILE_READ, L"Error reading file" },
        { KERNEL_ERROR_INVALID_FILENAME, L"Invalid filename specified" },
        { KERNEL_ERROR_FILE_NOT_FOUND, L"File not found" },
        { KERNEL_ERROR_INVALID_PARAMETER, L"Invalid parameter passed" },
        { KERNEL_ERROR_INTERNAL, L"Internal error - call VORN" },
        { KERNEL_ERROR_INVALID_HANDLE, L"Invalid handle" },
        { KERNEL_ERROR_BUFFER_TOO_SMALL, L"The buffer size is too small" },
        { KERNEL_ERROR_DISK_FULL, L"Not enough disk space" },
        { KERNEL_ERROR_STRUCTURE_SIZE, L"The structure size is invalid" },
        { KERNEL_ERROR_NULL_HANDLE, L"A NULL pointer was passed" },
        { KERNEL_ERROR_ACCESS_DENIED, L"Access denied" },
        { KERNEL_ERROR_FILE_DELETE, L"Error deleting file" },
        { KERNEL_ERROR_NAME_REGISTERED, L"(Internal) Filename already registered" },
        { KERNEL_ERROR_INVALID_FILE_HANDLE, L"(Internal error) Invalid file handle" },
        { KERNEL_ERROR_ALLOCATION_LIMIT,
          L"You have exceeded the amount of memory allowed for allocations in this application" },
        { 100, L"OK button was pressed, and the dialog exited successfully" },
        { -1946, L"LibreOffice is missing. Make sure the Vornex Resource Directory setting points to the root of "
                 L"the LibreOffice directory." },
        { -1933, L"WebView2 Runtime is missing" },
    };
    for (const Row& row : rows) EXPECT_EQ(std::wstring(row.text), Lookup(row.code)) << row.code;
    // Codes can share a text, so a text does not identify its code.
    EXPECT_EQ(Lookup(-1), Lookup(-3));
    EXPECT_EQ(kDefault, Lookup(-33));
}

TEST(ErrorTexts, FeatureNotSupportedIsFiveLinesWithoutTrailingBreak) {
    std::wstring text = Lookup(KERNEL_ERROR_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(0u, text.find(L"Feature not supported.\r\n"));
    // The + 2 skips the two characters of the last break. If the text ended in a break, this would
    // compare an empty string.
    EXPECT_EQ(L"  * The required dll is missing from your system.", text.substr(text.rfind(L"\r\n") + 2));
    size_t breaks = 0;
    for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) ++breaks;
    EXPECT_EQ(4u, breaks);
}

TEST(ErrorTexts, LibraryNamesComeFromTheDllNameComposition) {
    EXPECT_EQ(L"Failed to load " + DllName(24), Lookup(-900));
    EXPECT_EQ(L"The dialogs could not load " + DllName(24), Lookup(-154));
    EXPECT_EQ(L"The " + DllName(55) + L" library is invalid or out of date.", Lookup(-1868));
    EXPECT_EQ(DllName(24) + L" is invalid or corrupted", Lookup(-1871));
}

// A text is written whole or not at all: a buffer one character short gets an
// empty text and -290, a null buffer -13; the characters past the buffer stay.
TEST(ErrorTexts, BufferSizes) {
    for (int code : { 1, -16, -1905, -900, 12345 }) {
        std::wstring text = Lookup(code);
        // For a text of 7 characters the buffer holds 11 and exact is 8 with the terminator, so
        // the refused call is told 7, and three guard characters lie beyond the exact size.
        std::vector<wchar_t> buffer(text.size() + 4, L'#');
        uint32_t exact = (uint32_t)text.size() + 1;
        EXPECT_EQ(1, error_text_lookup(code, buffer.data(), exact));
        EXPECT_EQ(text, std::wstring(buffer.data()));
        std::fill(buffer.begin(), buffer.end(), L'#');
        EXPECT_EQ(-290, error_text_lookup(code, buffer.data(), exact - 1)) << code;
        EXPECT_EQ(L'\0', buffer[0]);
        for (size_t i = 1; i < buffer.size(); ++i) EXPECT_EQ(L'#', buffer[i]) << code << " at " << i;
        // The refused call above put a terminator here, so the mark is restored. A size of 0 has
        // no room even for the terminator, and nothing may be written.
        buffer[0] = L'#';
        EXPECT_EQ(-290, error_text_lookup(code, buffer.data(), 0));
        EXPECT_EQ(L'#', buffer[0]);
    }
    EXPECT_EQ(-13, error_text_lookup(1, nullptr, KERNEL_ERROR_TEXT_MAX));
    size_t longest = 0;
    for (int code = -1946; code <= 104; ++code) longest = std::max(longest, Lookup(code).size());
    // Strictly less, because the terminator needs the last place in the buffer.
    EXPECT_LT(longest, (size_t)KERNEL_ERROR_TEXT_MAX);
}

}  // namespace
