// Process and system checks.
#include "src/kernel/c/krn/common/osys.h"
#include <tlhelp32.h>
#include <wchar.h>
#include <wctype.h>
#include "include/internal/vxclasses_.h"
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/sehguard.h"

namespace {

// Answers questions about the running process and its system: how close it is to its handle limit,
// whether the system is a server, and whether it runs in a web server, on an invisible window
// station or under svchost. The handle functions share one limit behind a spin lock and one
// replaceable probe. The other checks return 0 or 1, mostly through a CachedProbe that keeps the
// first answer for the life of the process.
volatile LONG g_handleLimitLock = 0;
uint32_t g_handleLimit = INITIAL_PROCESS_HANDLE_LIMIT;

// Looks the function up by name at run time, so a system without it yields 0 here instead of
// failing to load the module.
int platform_handle_count(DWORD* count) {
    typedef BOOL(WINAPI * Function)(HANDLE, PDWORD);
    HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    if (!kernel) return 0;
    Function function = (Function)(void*)GetProcAddress(kernel, "GetProcessHandleCount");
    if (!function) return 0;
    return function(GetCurrentProcess(), count) ? 1 : 0;
}

ProcessHandleCountProbe g_handleCountProbe = platform_handle_count;

// A probe's kept answer: computed on first use.
struct CachedProbe {
    volatile LONG firstUse = 1;
    int answer = 0;
    int get(int (*compute)()) {
        // The flag drops only after the answer is stored; the other way round, a second thread
        // could return the initial 0. Threads arriving together may each compute, so compute must
        // be repeatable.
        if (firstUse) {
            answer = compute();
            firstUse = 0;
        }
        return answer;
    }
};

CachedProbe g_serverOs, g_webServer, g_station, g_svchost;

// Lowers the text in place and tells whether it contains the needle.
int lowered_contains(wchar_t* text, const wchar_t* needle) {
    // Only the text is lowered, so a needle with capitals never matches. The callers of
    // process_path_contains have to pass lower case.
    for (wchar_t* p = text; *p; ++p) *p = (wchar_t)towlower(*p);
    return wcsstr(text, needle) ? 1 : 0;
}

const wchar_t* const WEB_SERVER_NAMES[] = {
    L"w3wp.exe", L"iisexpress.exe", L"webdev.exe", L"wcfsvchost.exe", L"apache.exe", L"waworkerhost.exe",
    L"webdev.webserver.exe", L"webdev.webserver20.exe", L"webdev.webserver40.exe",
};

int compute_web_server() {
    for (const wchar_t* name : WEB_SERVER_NAMES)
        if (process_path_contains(name)) return 1;
    return 0;
}

int compute_station() {
    HWINSTA station = GetProcessWindowStation();
    // No station or a failed query counts as interactive.
    if (!station) return 0;
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) return 0;
    return (flags.dwFlags & WSF_VISIBLE) ? 0 : 1;
}

// The parent's process id from a process snapshot, or 0.
DWORD parent_process_id() {
    HANDLE snapshot = seh_guarded_result<HANDLE>([]() { return CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0); });
    if (!snapshot || snapshot == INVALID_HANDLE_VALUE) return 0;
    DWORD self = GetCurrentProcessId(), parent = 0;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    tagged_CloseHandle(snapshot, "osys.cpp");
    return parent;
}

}  // namespace

ProcessHandleCountProbe set_process_handle_count_probe(ProcessHandleCountProbe probe) {
    ProcessHandleCountProbe old = g_handleCountProbe;
    g_handleCountProbe = probe ? probe : platform_handle_count;
    // Returns null for the built-in probe, so the result can be passed back later to restore the
    // previous state.
    return old == platform_handle_count ? nullptr : old;
}

uint32_t set_process_handle_limit(uint32_t limit) {
    SpinLockGuard guard(&g_handleLimitLock);
    uint32_t old = g_handleLimit;
    g_handleLimit = limit;
    return old;
}

int process_handle_count_high() {
    DWORD count = 0;
    // A failed probe is reported as high, a count of 0 as not high.
    if (!g_handleCountProbe(&count)) return 1;
    if (count == 0) return 0;
    SpinLockGuard guard(&g_handleLimitLock);
    // High begins at nine tenths of the limit: with 10000 that is 9000 handles, and 8999 is still
    // below.
    return count >= g_handleLimit * 9u / 10u ? 1 : 0;
}

void record_process_handle_limit() {
    DWORD count = 0;
    if (!g_handleCountProbe(&count) || count == 0) return;
    SpinLockGuard guard(&g_handleLimitLock);
    // The limit only ever falls here. Recording 5000 handles moves the threshold of
    // process_handle_count_high to 4500.
    if (count < g_handleLimit) g_handleLimit = count;
}

int is_server_os() {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.wProductType = VER_NT_WORKSTATION;
    DWORDLONG condition = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    // Asks whether this is a workstation and inverts the answer, so domain controllers count as
    // servers too.
    return VerifyVersionInfoW(&version, VER_PRODUCT_TYPE, condition) ? 0 : 1;
}

int is_server_os_cached() { return g_serverOs.get(is_server_os); }

int process_path_contains(const wchar_t* text) {
    if (!text) return 0;
    wchar_t path[265];
    DWORD length = GetModuleFileNameW(nullptr, path, 264);
    if (length == 0) return 0;
    // A path that is too long is cut at 264 characters and still searched. The search covers
    // folders as well as the file name.
    path[length < 264 ? length : 264] = 0;
    return lowered_contains(path, text);
}

int is_web_server_process() { return g_webServer.get(compute_web_server); }

int is_noninteractive_station() { return g_station.get(compute_station); }

int parent_is_svchost() {
    DWORD parentId = parent_process_id();
    if (!parentId) return 0;
    // A parent that cannot be opened with full access gives 0, the same as one that is not
    // svchost.
    HANDLE parent = seh_guarded_result<HANDLE>([&]() { return OpenProcess(PROCESS_ALL_ACCESS, FALSE, parentId); });
    if (!parent) return 0;
    wchar_t path[513];
    // Counted in characters; the call replaces it with the length written, without the terminator.
    DWORD length = 512;
    int answer = 0;
    if (QueryFullProcessImageNameW(parent, 0, path, &length)) {
        path[length < 512 ? length : 512] = 0;
        answer = lowered_contains(path, L"svchost.exe");
    }
    tagged_CloseHandle(parent, "osys.cpp");
    return answer;
}

int is_svchost_child() { return g_svchost.get(parent_is_svchost); }
