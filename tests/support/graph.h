// Real Wine filter graphs for tests: COM set-up, File Source (Async) on a file,
// direct pin connections and the event queue.
#pragma once
#include "platform/streams.h"
#include <string>
#include <vector>

namespace graph {
// Initialises COM (multithreaded) for the calling thread for the scope's life.
struct ComScope {
    ComScope();
    ~ComScope();
    HRESULT hr;
};

// A filter graph (with no clock unless asked), File Source (Async) loaded with a file.
struct Graph {
    CComPtr<IGraphBuilder> builder;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEvent> events;
    CComPtr<IBaseFilter> source;
    // noClock: SetSyncSource(NULL), so that samples flow without clock waits.
    HRESULT Create(bool noClock = true);
    HRESULT AddSource(const std::wstring& path);
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name);
    // CoCreateInstance of clsid, added to the graph.
    HRESULT AddNew(REFCLSID clsid, LPCWSTR name, IBaseFilter** out);
    // Events waiting in the queue (drained), with a short wait for the first.
    std::vector<long> DrainEvents(DWORD waitMs, std::vector<LONG_PTR>* param1 = nullptr);
};

// Runs job(state) on a thread of its own (with COM) and waits up to ms for it:
// true when it ended. A job that does not end keeps its state, which is then
// never freed, so that a hang fails the test instead of stalling the program.
template <class State>
bool RunWithin(DWORD ms, State* state, void (*job)(State*)) {
    struct Call {
        State* state;
        void (*job)(State*);
        static DWORD WINAPI Proc(LPVOID p) {
            Call* c = static_cast<Call*>(p);
            {
                ComScope com;
                c->job(c->state);
            }
            delete c;
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Call::Proc, new Call{ state, job }, 0, nullptr);
    if (!thread) return false;
    const bool ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

// The first pin of a filter in a direction (and, optionally, unconnected).
CComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnectedOnly = false);
std::vector<CComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION dir);
}  // namespace graph
