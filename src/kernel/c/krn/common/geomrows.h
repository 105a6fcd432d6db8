// Shared pieces of the bitmap-level geometry operations (flip, mirror, turns,
// rotation, perspective changes): progress over a percent range, direct
// addressing of rows held in plain memory, and scoped work buffers.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

// "Invalid image": a null bitmap or one without data.
const int GEOMETRY_INVALID_IMAGE = -2;

// Progress through the calling thread's status callback, taken once: Start()
// reports `first`; each Step() then reports once more, the percent growing by
// (last - first) / steps per step and by one more whenever the carried
// remainder (last - first) % steps reaches steps, so that the last step
// reports `last`. Any answer but 1 is the operation's status.
class RangeProgress {
public:
    RangeProgress(int32_t first, int32_t last, uint32_t steps) : percent_(first), steps_(steps) {
        callback_ = get_status_callback(&userData_);
        const int64_t span = (int64_t)last - first;
        if (steps_ && span > 0) {
            quotient_ = (int32_t)(span / (int64_t)steps_);
            remainder_ = (uint32_t)(span % (int64_t)steps_);
        }
    }
    bool Active() const { return callback_ != nullptr; }
    int Start() { return callback_ ? callback_(percent_, userData_) : KERNEL_SUCCESS; }
    int Step() {
        if (!callback_) return KERNEL_SUCCESS;
        percent_ += quotient_;
        carried_ += remainder_;
        if (steps_ && carried_ >= steps_) {
            carried_ -= steps_;
            ++percent_;
        }
        return callback_(percent_, userData_);
    }
    // count steps in a row, stopping at the first answer other than 1.
    int Steps(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            int status = Step();
            if (status != KERNEL_SUCCESS) return status;
        }
        return KERNEL_SUCCESS;
    }

private:
    KernelStatusCallback callback_ = nullptr;
    uintptr_t userData_ = 0;
    int32_t percent_;
    int32_t quotient_ = 0;
    uint32_t remainder_ = 0, carried_ = 0, steps_;
};

// The first stored row of a locked bitmap whose rows lie one after the other
// in plain memory (BytesPerLine apart) and are not served by row callbacks, so
// that they can be read and written in place; null for every other storage.
inline uint8_t* direct_bitmap_rows(const BitmapHandle* bitmap) {
    const uint32_t other = BITMAP_COMPRESSED | BITMAP_SUPER_COMPRESSED | BITMAP_TILED | BITMAP_DISK_MEMORY;
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED) || !(bitmap->Flags & BITMAP_CONVENTIONAL_MEMORY) ||
        (bitmap->Flags & other) || !bitmap->pData)
        return nullptr;
    if (bitmap->pCallbacks && (bitmap->pCallbacks->GetRow || bitmap->pCallbacks->PutRow)) return nullptr;
    if (get_bitmap_data_size(bitmap) < (uint64_t)bitmap->BytesPerLine * (uint32_t)bitmap->Height) return nullptr;
    return bitmap->pData;
}

// Writes 0 to one pixel byte every page length along each row of a canvas in
// plain memory (rows as direct_bitmap_rows gives them), at whole-byte depths
// only: for a new canvas whose every pixel byte the caller writes next. The
// first writes to fresh pages cost much less in one pass in address order than
// spread over the work that fills them.
void touch_canvas_pages(const BitmapHandle* canvas, uint8_t* rows);

// 1 when the bitmap has no pixels: such a bitmap is left as it is.
inline bool bitmap_is_empty(const BitmapHandle* bitmap) { return bitmap->Width <= 0 || bitmap->Height <= 0; }

// A palette's entry count where a resampler reads it: 0..256, else -1.
inline int32_t palette_count(const BitmapHandle* bitmap) {
    const int32_t n = (int32_t)bitmap->nColors;
    return n < 0 || n > 256 ? -1 : n;
}

// The checks the resamplers make first, in their order: -2 unless both
// bitmaps are allocated, -789 for a StructSize out of range (the bitmaps', and
// *structSize where given), -13 for negative sizes or a source without pixels.
// 1 otherwise, with *empty set when the destination has no pixels (nothing to
// do).
int check_resample_pair(const BitmapHandle* source, const BitmapHandle* destination, const uint32_t* structSize,
                        bool* empty);

// A run-time heap block freed when it goes out of scope.
class HeapBuffer {
public:
    HeapBuffer() = default;
    HeapBuffer(uint64_t bytes, bool zero) { Allocate(bytes, zero); }
    ~HeapBuffer() { Release(); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    // False when the block cannot be had (also for sizes beyond 32 bits).
    bool Allocate(uint64_t bytes, bool zero) {
        Release();
        if (bytes > 0xFFFFFFFFull) return false;
        data_ = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, zero ? 1 : 0, 1, (uint32_t)(bytes ? bytes : 1),
                                           "geometry");
        return data_ != nullptr;
    }
    void Release() {
        if (data_) kernel_free(KERNEL_MEMORY_HEAP, data_);
        data_ = nullptr;
    }
    uint8_t* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_ = nullptr;
};

// ---- result handles: a turned bitmap is built in a second handle and then
// replaces the caller's (which keeps its address) ----

// A zeroed 216-byte handle from the run-time heap, or null.
BitmapHandle* new_work_handle();
// Frees a result or working handle made by V_CopyBitmapHandle with copy flags
// 0x41 (palette, tables and region shared with the bitmap it was made from,
// so left alone) and its block.
void discard_work_handle(BitmapHandle* work);
// The caller's data, attached block and locks are freed (palette, tables and
// region detached: the result shares or replaces them; the callback record's
// notify slot hears 0), the result's record is copied over the caller's handle
// and the result's block is released.
void install_result_bitmap(BitmapHandle* bitmap, BitmapHandle* result);
