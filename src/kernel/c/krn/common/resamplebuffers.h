// Work buffers of the resampling, sizing and resize operations: run-time heap
// blocks of the kernel allocator freed when they go out of scope.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/vxkrna.h"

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
                                           "resample");
        return data_ != nullptr;
    }
    void Release() {
        if (data_) kernel_free(KERNEL_MEMORY_HEAP, data_);
        data_ = nullptr;
    }
    uint8_t* get() const { return data_; }
    template <class T>
    T* as() const { return (T*)data_; }
    explicit operator bool() const { return data_ != nullptr; }
    void swap(HeapBuffer& other) {
        uint8_t* t = data_;
        data_ = other.data_;
        other.data_ = t;
    }

private:
    uint8_t* data_ = nullptr;
};
