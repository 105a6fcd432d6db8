// Progress of long operations through one of the calling thread's status
// callbacks (threadblock.h): 0 first; then, over n steps (rows), each finished
// step adds 100 / n percent and 100 mod n to a remainder, which gives one more
// percent whenever it reaches n; the callback hears the percent after a step
// only when it grew, so it sees 100 after the last step. Any answer but 1
// stops the operation, which returns that answer.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/threadblock.h"

class ProgressSteps {
public:
    ProgressSteps(KernelStatusCallback callback, uintptr_t userData, uint32_t steps)
        : callback_(callback), userData_(userData), steps_(steps),
          quotient_(steps ? 100 / steps : 0), remainder_(steps ? 100 % steps : 0) {}

    bool Active() const { return callback_ != nullptr; }
    // 0 % (1 without a callback).
    int Start() { return Report(0); }
    // After a finished step.
    int Step() {
        if (!callback_ || !steps_) return KERNEL_SUCCESS;
        bool grew = quotient_ != 0;
        percent_ += quotient_;
        carried_ += remainder_;
        if (carried_ >= steps_) {
            carried_ -= steps_;
            ++percent_;
            grew = true;
        }
        return grew ? callback_((int)percent_, userData_) : KERNEL_SUCCESS;
    }
    int Report(int percent) { return callback_ ? callback_(percent, userData_) : KERNEL_SUCCESS; }

private:
    KernelStatusCallback callback_;
    uintptr_t userData_;
    uint32_t steps_, quotient_, remainder_;
    uint32_t percent_ = 0, carried_ = 0;
};

// Progress through the status callback, or through the copy status callback.
inline ProgressSteps status_progress(uint32_t steps) {
    uintptr_t user = 0;
    KernelStatusCallback callback = get_status_callback(&user);
    return ProgressSteps(callback, user, steps);
}
inline ProgressSteps copy_status_progress(uint32_t steps) {
    uintptr_t user = 0;
    KernelStatusCallback callback = get_copy_status_callback(&user);
    return ProgressSteps(callback, user, steps);
}
