#include "support/host.h"
#include <windows.h>
#include <cstdio>
#include <atomic>

namespace host {

std::wstring WinPath(const std::string& hostPath) {
    std::wstring w = L"Z:";
    for (char c : hostPath) w += (c == '/') ? L'\\' : (wchar_t)(unsigned char)c;
    return w;
}

std::string BuildDir() { return VORN_BUILD_DIR; }

std::string ScratchDir() {
    static std::string dir;
    if (dir.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/scratch/%lu", (unsigned long)GetCurrentProcessId());
        dir = BuildDir() + name;
        Run("mkdir -p " + Quote(dir));
    }
    return dir;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

bool ReadFile(const std::string& hostPath, std::vector<uint8_t>* data) {
    HANDLE h = CreateFileW(WinPath(hostPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    data->resize((size_t)size.QuadPart);
    DWORD got = 0;
    BOOL ok = data->empty() || ::ReadFile(h, data->data(), (DWORD)data->size(), &got, nullptr);
    CloseHandle(h);
    return ok && got == data->size();
}

bool WriteFile(const std::string& hostPath, const std::vector<uint8_t>& data) {
    HANDLE h = CreateFileW(WinPath(hostPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    BOOL ok = data.empty() || ::WriteFile(h, data.data(), (DWORD)data.size(), &put, nullptr);
    CloseHandle(h);
    return ok && put == data.size();
}

namespace {
// Wine starts host programs through CreateProcess but neither waits for them
// nor passes their exit status back: the command writes its status to a file
// (renamed into place when complete), which we wait for.
// Quotes one argument by the Windows command-line rules, which Wine undoes
// when it hands the line to a host program as its argument vector.
std::string WinArg(const std::string& s) {
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : s) {
        if (c == '\\') { ++slashes; continue; }
        if (c == '"') q.append(slashes * 2 + 1, '\\');
        else q.append(slashes, '\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, '\\');
    return q + "\"";
}

int RunWithStatus(const std::string& cmd, const std::string& statusFile) {
    std::string full = "/bin/sh -c " + WinArg("(" + cmd + "); echo $? > " + Quote(statusFile + ".w") + " && mv -f " +
                                         Quote(statusFile + ".w") + " " + Quote(statusFile));
    STARTUPINFOA si = { sizeof si };
    // For a host program Wine fills the process information with whatever its
    // stack held: closed as handles, such words closed handles of this program
    // (its stdout, and with it every later line of the test log). Only handles
    // that are the process and thread named are closed.
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(full.begin(), full.end());
    line.push_back(0);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    if (pi.dwProcessId && GetProcessId(pi.hProcess) == pi.dwProcessId) CloseHandle(pi.hProcess);
    if (pi.dwThreadId && GetThreadId(pi.hThread) == pi.dwThreadId) CloseHandle(pi.hThread);
    const std::wstring winStatus = WinPath(statusFile);
    for (DWORD waited = 0; GetFileAttributesW(winStatus.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 2) {
        if (waited > 30 * 60 * 1000) return -1;
        Sleep(2);
    }
    std::vector<uint8_t> status;
    if (!ReadFile(statusFile, &status) || status.empty()) return -1;
    DeleteFileW(WinPath(statusFile).c_str());
    return std::atoi(std::string(status.begin(), status.end()).c_str());
}
std::string TempName(const char* tag) {
    // Wine reuses small process ids in every prefix, and a stale status file
    // under a reused name would end the wait at once: the name also carries
    // the start time and a hash of the build folder.
    static std::atomic<int> counter{ 0 };
    static const unsigned long long started = [] {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        return (unsigned long long)t.QuadPart;
    }();
    unsigned long hash = 5381;
    for (const char* c = VORN_BUILD_DIR; *c; ++c) hash = hash * 33 + (unsigned char)*c;
    char name[160];
    std::snprintf(name, sizeof name, "/tmp/vorn-%08lx-%llx-%lu-%lu-%d.%s", hash, started,
                  (unsigned long)GetCurrentProcessId(), (unsigned long)GetCurrentThreadId(), counter++, tag);
    return name;
}
}  // namespace

int Run(const std::string& shellCommand) { return RunWithStatus(shellCommand, TempName("status")); }

bool Capture(const std::string& shellCommand, std::string* out) {
    const std::string file = TempName("out");
    int rc = Run("(" + shellCommand + ") > " + Quote(file));
    std::vector<uint8_t> data;
    bool ok = ReadFile(file, &data);
    DeleteFileW(WinPath(file).c_str());
    out->assign(data.begin(), data.end());
    return rc == 0 && ok;
}

int RunBuilt(const std::string& program, const std::wstring& arguments, std::string* out) {
    const std::wstring exe = WinPath(BuildDir() + "/" + program);
    std::wstring line = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (out) {
        SECURITY_ATTRIBUTES sa = { sizeof sa, nullptr, TRUE };
        if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi = {};
    const BOOL started =
        CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, out ? TRUE : FALSE, 0, nullptr, nullptr, &si, &pi);
    if (writeEnd) CloseHandle(writeEnd);
    if (!started) {
        if (readEnd) CloseHandle(readEnd);
        return -1;
    }
    if (readEnd) {
        char buf[4096];
        DWORD n = 0;
        while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out->append(buf, n);
        CloseHandle(readEnd);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}

}  // namespace host
