// The kernel's version record.
#include <gtest/gtest.h>
#include <cstring>
#include <regex>
#include <string>
#include "src/kernel/c/krn/common/version.h"

namespace {
// Every byte after the terminator of the text field is zero.
bool ZeroAfterText(const char* field, size_t size) {
    const size_t n = strnlen(field, size);
    // A field with no terminator at all must fail here: with n equal to size the loop below would
    // check nothing and return true.
    if (n == size) return false;
    for (size_t i = n; i < size; ++i)
        if (field[i]) return false;
    return true;
}
}  // namespace

TEST(VersionInfo, FillsTheWholeRecordTheSameWayEachTime) {
    // The two records start with different garbage, so a byte the call leaves unwritten stays 0xAB
    // in one and 0x5C in the other and the memcmp catches it.
    KernelVersionInfo a, b;
    memset(&a, 0xAB, sizeof a);
    memset(&b, 0x5C, sizeof b);
    // A wrong size on entry is not refused: the call returns 1 and overwrites it with 112.
    a.StructSize = 7;
    ASSERT_EQ(V_GetVersionInfo(&a), 1);
    ASSERT_EQ(V_GetVersionInfo(&b), 1);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << "two calls fill identical records";
    EXPECT_EQ(a.StructSize, 112u);
    EXPECT_GT(strlen(a.Banner), 0u);
    EXPECT_TRUE(ZeroAfterText(a.Banner, sizeof a.Banner));
    EXPECT_TRUE(ZeroAfterText(a.BuildDate, sizeof a.BuildDate));
    EXPECT_TRUE(ZeroAfterText(a.BuildTime, sizeof a.BuildTime));
    // The day may begin with a space, as in "Jan  5 2024", the way __DATE__ pads days below 10.
    EXPECT_TRUE(std::regex_match(std::string(a.BuildDate),
                                 std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}")))
        << a.BuildDate;
    EXPECT_TRUE(std::regex_match(std::string(a.BuildTime), std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")))
        << a.BuildTime;
    EXPECT_EQ(a.Reserved2, 0u);
    EXPECT_EQ(a.Reserved3, 0u);
    EXPECT_EQ(V_GetVersionInfo(nullptr), -13);
}
