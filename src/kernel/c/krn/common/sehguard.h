// A structured-exception guard for calls into the platform.
//
// g++ has no __try/__except. The guard puts a handler record of its own on the
// thread's handler chain (fs:0) and marks the spot with __builtin_setjmp; a
// structured exception raised below it (an access violation inside a platform
// call, say) makes the handler jump back to that spot, and the chain is put back
// as it was before the call either way. Guards nest and work on every thread.
//
// Only code without destructors to run may stand between the guard and the
// fault: the jump skips the frames below it.
#pragma once

// Runs body(context) under the guard: 1 when it returned, 0 when it raised a
// structured exception (its effects up to the fault stay).
int seh_guarded_call(void (*body)(void*), void* context);

// The result of call(), or a zero result when it raised a structured exception.
template <class R, class F>
R seh_guarded_result(F&& call) {
    struct Frame {
        F* call;
        R result;
    } frame{ &call, R() };
    auto body = [](void* context) {
        Frame* f = static_cast<Frame*>(context);
        f->result = (*f->call)();
    };
    if (!seh_guarded_call(body, &frame)) return R();
    return frame.result;
}
