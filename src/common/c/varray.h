// The kernel's growable arrays and the accounted size record.
//
// RecordArray<T> holds fixed-size records; PointerArray holds 32-bit elements and
// counts its block against the kernel's process-wide memory limit through an
// AccountedBuffer once the block passes 8,000,000 bytes. Blocks are on the
// run-time heap (kernel allocator kind 2). Neither array has a lock: each list is
// used under the lock of its owner. A failed growth leaves the elements as they were.
#pragma once
#include <stdint.h>
#include <string.h>
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/vxkrna.h"

// The size of a block, counted in the kernel memory usage once above threshold.
struct AccountedBuffer {
    uint64_t size = 0;
    uint64_t threshold = 8000000;
    int accounted = 0;
    ~AccountedBuffer() { release(); }
    // Gives back what is counted; the record is then empty.
    void release();
};
// 1, or the accounting's refusal (-1905) with nothing changed.
int set_accounted_size(AccountedBuffer* buffer, uint64_t newSize);

template <typename T>
class RecordArray {
public:
    RecordArray() : m_data(nullptr), m_capacity(5), m_count(0), m_zeroFill(0) {
        m_data = static_cast<T*>(kernel_allocator(KERNEL_MEMORY_HEAP, 0, 5, sizeof(T), "varray"));
    }
    explicit RecordArray(int zeroFill) : RecordArray() { m_zeroFill = zeroFill; }
    ~RecordArray() { kernel_free(KERNEL_MEMORY_HEAP, m_data); }
    // 1, or 0 when memory fails (the array is unchanged).
    int append(const T& record) {
        if (m_count + 1 > m_capacity || !m_data) {
            if (!Resize((int64_t)m_count + 6)) return 0;
        }
        memcpy(&m_data[m_count], &record, sizeof(T));
        ++m_count;
        return 1;
    }
    int reserve(int n) {
        if (n < 0) return 0;
        if (n < m_capacity && m_data) return 1;
        return Resize((int64_t)n + 5);
    }
    // 1, or 0 for an index outside 0 .. count - 1.
    int remove(int index) {
        if (index < 0 || index >= m_count) return 0;
        memmove(&m_data[index], &m_data[index + 1], (size_t)(m_count - index - 1) * sizeof(T));
        --m_count;
        return 1;
    }
    T* data() const { return m_data; }
    int count() const { return m_count; }
    int capacity() const { return m_capacity; }
    RecordArray(const RecordArray&) = delete;
    RecordArray& operator=(const RecordArray&) = delete;
private:
    int Resize(int64_t capacity) {
        uint64_t bytes = (uint64_t)capacity * sizeof(T);
        if (capacity > INT32_MAX || bytes > 0x7FFFFFFF) return 0;
        T* grown = static_cast<T*>(m_data ? kernel_reallocator(KERNEL_MEMORY_HEAP, m_data, (uint32_t)bytes)
                                          : kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)capacity, sizeof(T), "varray"));
        if (!grown) return 0;
        // Without a block there is no old room: clear from the start.
        int from = m_data ? m_capacity : 0;
        if (m_zeroFill && capacity > from) memset(&grown[from], 0, (size_t)(capacity - from) * sizeof(T));
        m_data = grown;
        m_capacity = (int)capacity;
        return 1;
    }
    T* m_data;
    int m_capacity;
    int m_count;
    int m_zeroFill;
};

class PointerArray {
public:
    explicit PointerArray(int zeroFill = 0);
    ~PointerArray() { clear(); }
    // The data (non-null) when n elements fit, else null with the code in last_error().
    uint32_t* reserve(uint32_t n);
    // 1, or the last error.
    int append(uint32_t element);
    // An index not below the count is ignored.
    void remove(uint32_t index);
    void clear();
    uint32_t* data() const { return m_data; }
    uint32_t count() const { return m_count; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t grow_step() const { return m_growStep; }
    int last_error() const { return m_lastError; }
    const AccountedBuffer& accounting() const { return m_accounting; }
    PointerArray(const PointerArray&) = delete;
    PointerArray& operator=(const PointerArray&) = delete;
private:
    uint32_t* m_data;
    uint32_t m_count;
    uint32_t m_capacity;
    uint32_t m_growStep;
    int m_zeroFill;
    int m_lastError;
    AccountedBuffer m_accounting;
    uint32_t m_growCounter;
};
