// Forwarders of the platform's handle-making calls, most under the structured-
// exception guard.
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/sehguard.h"

#include <type_traits>

namespace {
// Under Wine a fault inside a GDI system call does not reach user mode: the
// call returns the exception code 0xC0000005 as its result. For a call that
// returns a handle or a count that is no result at all: it gives 0, as a fault
// caught here does.
const uintptr_t FAULT_RESULT = 0xC0000005u;

// Turns the fault code into an empty result for pointer types, which is what the handle types are.
// Results of other types, such as BOOL, pass through unchanged.
template <class R>
R NoFaultResult(R result) {
    // Decided at compile time, since the cast below does not compile for an int result such as
    // BOOL.
    if constexpr (std::is_pointer_v<R>) {
        if (reinterpret_cast<uintptr_t>(result) == FAULT_RESULT) return R();
    }
    return result;
}
}  // namespace

// The lambda captures the parameters by reference, which holds because it runs before the
// forwarder returns. The leading :: picks the platform's function, and NoFaultResult sees the
// result after the guard has given 0 for a caught fault.
#define KERNEL_DEFINE_GUARDED_FORWARDER(R, name, params, args) \
    R guarded_##name params { return NoFaultResult<R>(seh_guarded_result<R>([&]() -> R { return ::name args; })); }
KERNEL_GUARDED_FORWARDERS(KERNEL_DEFINE_GUARDED_FORWARDER)
#undef KERNEL_DEFINE_GUARDED_FORWARDER

HDC guarded_CreateDC(LPCWSTR, LPCWSTR, LPCWSTR, const DEVMODEW*) {
    // Nothing is captured: a caller that names a printer driver still gets the display. The result
    // is a created context, so it is given back with guarded_DeleteDC, not guarded_ReleaseDC.
    return NoFaultResult(seh_guarded_result<HDC>([]() -> HDC { return CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr); }));
}

HDC guarded_GetDC(HWND) {
    return NoFaultResult(seh_guarded_result<HDC>([]() -> HDC { return GetDC(nullptr); }));
}

int guarded_ReleaseDC(HDC dc) {
    int released = seh_guarded_result<int>([&]() -> int { return ReleaseDC(nullptr, dc); });
    // NoFaultResult lets an int pass, so the check is made here. The code arrives as the int
    // -1073741819; going through unsigned first gives 0xC0000005, while a direct widening to 64
    // bits would give 0xFFFFFFFFC0000005 and never match.
    return (uintptr_t)(unsigned)released == FAULT_RESULT ? 0 : released;
}

HBITMAP fwd_CreateBitmap(int width, int height, const VOID* bits) { return CreateBitmap(width, height, 1, 1, bits); }

HANDLE fwd_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) {
    return CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

HANDLE fwd_CreateFileW(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}

HANDLE fwd_CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection, DWORD maximumHigh,
                              DWORD maximumLow, LPCSTR name) {
    return CreateFileMappingA(file, security, protection, maximumHigh, maximumLow, name);
}

HANDLE fwd_CreateFileMappingW(HANDLE file, DWORD maximumHigh, DWORD maximumLow) {
    // Both maximum halves 0 mean the file's current size. The file handle needs read and write
    // access for this protection.
    return CreateFileMappingW(file, nullptr, PAGE_READWRITE | SEC_COMMIT, maximumHigh, maximumLow, nullptr);
}

BOOL fwd_UnmapViewOfFile(LPCVOID view) { return UnmapViewOfFile(view); }

HANDLE fwd_CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                        LPVOID parameter, DWORD flags, LPDWORD threadId) {
    return CreateThread(security, stackSize, routine, parameter, flags, threadId);
}

HANDLE fwd_CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateEventA(security, manualReset, initialState, name);
}

HANDLE fwd_CreateEventW(BOOL manualReset, BOOL initialState) {
    return CreateEventW(nullptr, manualReset, initialState, nullptr);
}

HANDLE fwd_CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name) {
    return CreateMutexA(security, initialOwner, name);
}

HANDLE fwd_CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name) {
    return CreateMutexW(security, initialOwner, name);
}

BOOL fwd_DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD access,
                         BOOL inherit, DWORD options) {
    return DuplicateHandle(sourceProcess, source, targetProcess, target, access, inherit, options);
}

BOOL tagged_CloseHandle(HANDLE handle, const char*) { return CloseHandle(handle); }

void tagged_handle_note(const char*) {}

int start_suspended_thread(KernelThreadRecord* record) {
    // Suspended, so that record->thread is stored before the routine can run and read it. A thread
    // that started at once could see the field unset.
    record->thread = CreateThread(nullptr, 0, record->routine, record, CREATE_SUSPENDED, nullptr);
    if (!record->thread) return -1;
    ResumeThread(record->thread);
    return 1;
}
