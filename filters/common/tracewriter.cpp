/*
 * Gathers trace lines in memory and appends them to the trace file in blocks. Append normalises
 * line ends, adds the bytes to the buffer under the lock and starts the timer if there is none;
 * the timer callback then calls Flush, which takes the bytes out under the lock and writes them
 * after leaving it. Close and Release share one shutdown sequence: write the rest, then remove the
 * timer if this module created it. The busy counter keeps callbacks from overlapping each other or
 * that removal.
 */
#include "filters/common/tracewriter.h"
#include <cstddef>
#include <new>
#include <cwchar>
#include "filters/common/trace.h"

namespace {
// The module's mark: each module has its own copy of the flag word, so its
// address tells which module created the timer.
const void* ModuleMark() { return &g_dwTraceFlags; }

// At process exit the timer-queue threads are gone: waiting for their
// callbacks would never end.
BOOL ProcessShuttingDown() {
    typedef BOOLEAN(WINAPI * ShutdownFn)();
    // Looked up once and kept; if the export is missing, the process counts as running normally.
    static ShutdownFn fn = (ShutdownFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress");
    return fn && fn();
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Other modules reach into the same object, so a changed size must stop the build here. The
// figures hold for 4-byte pointers.
static_assert(sizeof(OwnerLock) == 32, "OwnerLock layout");
static_assert(sizeof(CStopwatch) == 96, "CStopwatch layout");
static_assert(sizeof(CTraceWriter) == 160, "CTraceWriter layout");
#pragma GCC diagnostic pop

// The count starts at 0, so a new writer belongs to nobody until its creator calls AddRef.
CTraceWriter::CTraceWriter()
    : m_buffer(nullptr), m_writeWatch(nullptr, -1), m_refCount(0), m_timerQueue(nullptr), m_timer(nullptr),
      m_timerOwner(nullptr), m_busy(0), m_fallbackAllowed(TRUE) {}

CTraceWriter::~CTraceWriter() {}

CTraceWriter* CTraceWriter::Create() {
    // The process heap is common to all modules, so whichever module gives up the last reference
    // can free the object; a module's own C++ heap would not allow that.
    void* p = HeapAlloc(GetProcessHeap(), 0, sizeof(CTraceWriter));
    return p ? new (p) CTraceWriter : nullptr;
}

LONG CTraceWriter::AddRef() { return InterlockedIncrement(&m_refCount); }

void CTraceWriter::WriteBuffer(CBaseBuffer* buffer) {
    // An empty buffer returns before the stopwatch restarts, so a flush with nothing to write does
    // not hold back the next one.
    if (!buffer || buffer->GetLength() <= 0) return;
    WriteToFile(buffer->GetData(), buffer->GetLength());
    // Emptied whether or not the file could be opened: text that could not be written is dropped,
    // not retried.
    buffer->Clear();
    m_writeWatch.Restart();
}

void CTraceWriter::DropBuffer() {
    if (!m_buffer) return;
    WriteBuffer(m_buffer);
    m_buffer->Destroy();
    m_buffer = nullptr;
}

BOOL CTraceWriter::CloseSteps() {
    DWORD first = GetTickCount();
    while (!m_lock.TryLock()) {
        // Gives up after about a second instead of hanging on a lock that is not released. Nothing
        // has been closed then, and the timer is left in place.
        if (GetTickCount() - first > 1000) return FALSE;
        Sleep(100);
    }
    DropBuffer();
    // Must come before the timer is deleted: the deletion below waits for a running callback, and
    // that callback takes this lock in Flush, so holding it would deadlock.
    m_lock.Unlock();

    // The callback's code lies in the module that created the timer, so that module has to remove
    // it before it can be unloaded. Later, the next Append from any module finds no queue and
    // starts a timer of its own.
    if (m_timerOwner == ModuleMark() && m_timerQueue) {
        // With the counter raised, a callback that starts now sees at least 2 and skips its flush.
        LONG busy = InterlockedIncrement(&m_busy);
        if (ProcessShuttingDown()) {
            // The process is ending: its timer thread may already be gone, so
            // waiting for it could never end. The timer is cancelled without
            // waiting; a callback that is still running keeps a live writer (see Release).
            if (m_timer) DeleteTimerQueueTimer(m_timerQueue, m_timer, nullptr);
            m_timer = nullptr;
            m_timerOwner = nullptr;
            DeleteTimerQueueEx(m_timerQueue, nullptr);
            m_timerQueue = nullptr;
        } else {
            if (m_timer) {
                // INVALID_HANDLE_VALUE makes the call wait until a running callback has returned.
                DeleteTimerQueueTimer(m_timerQueue, m_timer, INVALID_HANDLE_VALUE);
                m_timer = nullptr;
            }
            m_timerOwner = nullptr;
            DeleteTimerQueue(m_timerQueue);
            m_timerQueue = nullptr;
            if (busy > 1) {
                DWORD start = GetTickCount();
                // This call accounts for 1 of the count, so 2 or more means a callback is still
                // inside; the wait is limited to about a second.
                while (m_busy >= 2 && GetTickCount() - start <= 1000) {
                    InterlockedDecrement(&m_busy);
                    Sleep(10);
                    InterlockedIncrement(&m_busy);
                }
            }
        }
        InterlockedDecrement(&m_busy);
    }
    return TRUE;
}

void CTraceWriter::Close() { CloseSteps(); }

LONG CTraceWriter::Release() {
    LONG count = InterlockedDecrement(&m_refCount);
    // Runs on each release, not just the last, because the releasing module may own the timer
    // while others keep the writer alive.
    CloseSteps();
    if (count == 0) {
        DropBuffer();
        // At process exit a timer callback that was not waited for may still be
        // inside the writer: the object is left to the process's end.
        if (ProcessShuttingDown()) return count;
        // Create used placement new on heap memory, so destruction and freeing are two separate
        // steps here.
        this->~CTraceWriter();
        HeapFree(GetProcessHeap(), 0, this);
    }
    return count;
}

void CTraceWriter::StartTimer() {
    if (m_timerQueue) return;
    HANDLE queue = CreateTimerQueue();
    if (!queue) return;
    // The exchange publishes the queue and reveals whether another one got there first; in that
    // case the old one is put back and the new one deleted.
    HANDLE old = InterlockedExchangePointer((PVOID*)&m_timerQueue, queue);
    if (old) {
        InterlockedExchangePointer((PVOID*)&m_timerQueue, old);
        DeleteTimerQueueEx(queue, nullptr);
        return;
    }
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, queue, TraceTimerCallback, this, 500, 500, 0)) {
        DeleteTimerQueueEx(queue, nullptr);
        // Clearing the field lets the next Append try again.
        InterlockedExchangePointer((PVOID*)&m_timerQueue, nullptr);
        return;
    }
    m_timer = timer;
    m_timerOwner = ModuleMark();
}

void CTraceWriter::Append(const char* line) {
    if (!line) return;
    m_lock.Lock();
    if (!m_buffer) m_buffer = new CHeapBuffer;
    if (!m_buffer) {
        m_lock.Unlock();
        return;
    }
    // Line ends become CR LF: a lone LF or a lone CR grows by one byte.
    long long n = 0;
    // This counting pass must follow the same rules as the copying pass below, which writes into
    // exactly n reserved bytes. "a\nb\r" counts 6: a, CR, LF, b, CR, LF. The p == line test avoids
    // reading before the text.
    for (const char* p = line; *p; ++p) {
        ++n;
        if (*p == '\n' && (p == line || p[-1] != '\r')) ++n;
        else if (*p == '\r' && p[1] != '\n') ++n;
    }
    BYTE* out = nullptr;
    if (n > 0 && n < 0x7FFFFFFF && SUCCEEDED(m_buffer->GetAppendPointer(&out, (int)n))) {
        BYTE* q = out;
        for (const char* p = line; *p; ++p) {
            if (*p == '\n' && (p == line || p[-1] != '\r')) *q++ = '\r';
            *q++ = (BYTE)*p;
            if (*p == '\r' && p[1] != '\n') *q++ = '\n';
        }
        m_buffer->SetLength(m_buffer->GetLength() + (int)n);
    }
    if (!m_timerQueue) StartTimer();
    m_lock.Unlock();
}

void CTraceWriter::Flush(BOOL timerForm) {
    CHeapBuffer local;
    m_lock.Lock();
    // Swapping moves the bytes into the local buffer at little cost, so other threads can append
    // while the file is being written, which may take up to a second of retries.
    if (m_buffer && m_buffer->GetLength() >= 1 && (!timerForm || m_writeWatch.Elapsed() > 50)) m_buffer->Swap(&local);
    m_lock.Unlock();
    WriteBuffer(&local);
}

void CTraceWriter::WriteToFile(const BYTE* bytes, int length) {
    DWORD deadline = GetTickCount() + 1000;
    wchar_t* path = g_szTraceFilePath;
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    while (h == INVALID_HANDLE_VALUE && m_fallbackAllowed) {
        DWORD error = GetLastError();
        // Opening a path that is a directory fails with this error. The file is then placed inside
        // it under the same name: a directory C:\Logs\t.txt leads to C:\Logs\t.txt\t.txt.
        if (error == ERROR_ACCESS_DENIED) {
            DWORD attributes = GetFileAttributesW(path);
            bool directory = (attributes == INVALID_FILE_ATTRIBUTES) ? CreateDirectoryW(path, nullptr) != 0
                                                                      : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const wchar_t* name = wcsrchr(path, L'\\');
            if (!name) name = wcsrchr(path, L'/');
            size_t oldLength = wcslen(path);
            if (directory && name && name[1]) {
                wchar_t fileName[MAX_PATH];
                // Copied out first because name points into path, which the calls below extend.
                wcscpy(fileName, name + 1);
                if (oldLength + 1 + wcslen(fileName) < MAX_PATH) {
                    wcscat(path, L"\\");
                    wcscat(path, fileName);
                    // The path itself was changed, so a second fallback would nest one level
                    // deeper.
                    m_fallbackAllowed = FALSE;
                    h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
                    break;
                }
            }
            return;  // no way round the denial: the block is dropped
        }
        // The signed difference stays right when the tick count wraps past zero. Just sharing and
        // lock violations are worth a retry, as another process may close the file soon.
        if ((LONG)(GetTickCount() - deadline) >= 0 || (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION))
            return;
        Sleep(1);
        h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size;
    DWORD written = 0;
    // A new or empty file gets the UTF-8 byte order mark first.
    if (GetFileSizeEx(h, &size) && size.QuadPart == 0) {
        static const BYTE bom[3] = { 0xEF, 0xBB, 0xBF };
        WriteFile(h, bom, 3, &written, nullptr);
    }
    LARGE_INTEGER zero = {};
    // OPEN_ALWAYS leaves the position at the start, so without this the block would overwrite
    // older text.
    SetFilePointerEx(h, zero, nullptr, FILE_END);
    if (length > 0) WriteFile(h, bytes, (DWORD)length, &written, nullptr);
    CloseHandle(h);
}

void CALLBACK TraceTimerCallback(PVOID context, BOOLEAN fired) {
    CTraceWriter* writer = static_cast<CTraceWriter*>(context);
    if (!writer) return;
    // A callback that finds another one inside leaves the text for a later tick.
    if (InterlockedIncrement(&writer->m_busy) == 1) writer->Flush(TRUE);
    InterlockedDecrement(&writer->m_busy);
}
