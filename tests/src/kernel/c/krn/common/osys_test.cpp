// Process and system checks: the handle-count test with an injected count, the
// recorded limit, the executable path and the environment probes.
#include <gtest/gtest.h>
#include <windows.h>
#include "src/kernel/c/krn/common/osys.h"

namespace {

DWORD g_count = 0;
int fixed_count(DWORD* count) {
    *count = g_count;
    return 1;
}
int no_count(DWORD*) { return 0; }

class HandleCount : public ::testing::Test {
protected:
    void SetUp() override {
        set_process_handle_count_probe(fixed_count);
        set_process_handle_limit(INITIAL_PROCESS_HANDLE_LIMIT);
    }
    void TearDown() override {
        set_process_handle_count_probe(nullptr);
        set_process_handle_limit(INITIAL_PROCESS_HANDLE_LIMIT);
    }
};

}  // namespace

TEST_F(HandleCount, NineTenthsOfTheRecordedLimit) {
    g_count = 17999;
    EXPECT_EQ(process_handle_count_high(), 0);
    g_count = 18000;
    EXPECT_EQ(process_handle_count_high(), 1);
    g_count = 1000;
    record_process_handle_limit();
    g_count = 899;
    EXPECT_EQ(process_handle_count_high(), 0);
    g_count = 900;
    EXPECT_EQ(process_handle_count_high(), 1);
    g_count = 5000;
    record_process_handle_limit();
    EXPECT_EQ(set_process_handle_limit(INITIAL_PROCESS_HANDLE_LIMIT), 1000u) << "the limit only falls";
    set_process_handle_count_probe(no_count);
    EXPECT_EQ(process_handle_count_high(), 1) << "no count at all: short of handles";
}

// Wine's handle count is 0: recording it set the limit to 0 and refused tiles
// and super-compressed storage for the rest of the process.
TEST_F(HandleCount, ACountOfZeroIsUnknown) {
    g_count = 0;
    record_process_handle_limit();
    EXPECT_EQ(process_handle_count_high(), 0);
    g_count = 100;
    EXPECT_EQ(process_handle_count_high(), 0);
    EXPECT_EQ(set_process_handle_limit(INITIAL_PROCESS_HANDLE_LIMIT), INITIAL_PROCESS_HANDLE_LIMIT);
    set_process_handle_count_probe(nullptr);
    record_process_handle_limit();  // the platform's own count (0 under Wine)
    EXPECT_EQ(process_handle_count_high(), 0);
}

TEST(SystemProbes, ExecutablePathAndEnvironment) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    for (auto& c : name) c = (wchar_t)towlower(c);
    EXPECT_EQ(process_path_contains(name.c_str()), 1);
    std::wstring upper = name;
    for (auto& c : upper) c = (wchar_t)towupper(c);
    EXPECT_EQ(process_path_contains(upper.c_str()), 0) << "the text itself is not lowered";
    EXPECT_EQ(process_path_contains(nullptr), 0);
    EXPECT_EQ(is_web_server_process(), 0);
    EXPECT_EQ(is_server_os(), 0) << "Wine answers as a workstation";
    EXPECT_EQ(is_server_os_cached(), is_server_os());
    EXPECT_EQ(is_noninteractive_station(), 0);
    EXPECT_EQ(is_svchost_child(), 0);
}

// The snapshot and the parent handle are closed on every path: a handle value
// freed before the probe is the one handed out again after it.
TEST(SystemProbes, ParentProbeLeavesNoHandle) {
    for (int round = 0; round < 3; ++round) {
        HANDLE first = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE second = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        CloseHandle(first);
        CloseHandle(second);
        EXPECT_EQ(parent_is_svchost(), 0);
        HANDLE again = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE again2 = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_TRUE((again == first && again2 == second) || (again == second && again2 == first))
            << "round " << round;
        CloseHandle(again);
        CloseHandle(again2);
    }
}
