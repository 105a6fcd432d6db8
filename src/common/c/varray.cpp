// The pointer array and the accounted size record.
#include "src/common/c/varray.h"
#include <stdlib.h>

// Keeps the threshold, so the record can be used again for a new block.
void AccountedBuffer::release() {
    if (accounted) bitmap_memory_accounting(ACCOUNTING_RELEASE, size);
    accounted = 0;
    size = 0;
}

// Once a block is counted, only the difference is charged. With the default threshold, growing
// from 6,000,000 to 9,000,000 charges all 9,000,000, and going on to 10,000,000 charges 1,000,000
// more.
int set_accounted_size(AccountedBuffer* buffer, uint64_t newSize) {
    if (!buffer) return KERNEL_ERROR_NULL_HANDLE;
    if (newSize == buffer->size) return KERNEL_SUCCESS;
    if (newSize > buffer->size) {
        if (buffer->accounted) {
            int result = bitmap_memory_accounting(ACCOUNTING_CHARGE, newSize - buffer->size);
            if (result == KERNEL_SUCCESS) buffer->size = newSize;
            return result;
        }
        if (newSize > buffer->threshold) {
            // Crossing the threshold: the whole block starts to count.
            int result = bitmap_memory_accounting(ACCOUNTING_CHARGE, newSize);
            if (result != KERNEL_SUCCESS) return result;
            buffer->accounted = 1;
        }
        buffer->size = newSize;
        return KERNEL_SUCCESS;
    }
    // A counted block stays counted when it shrinks below the threshold, even to 0, so its next
    // growth is charged from the first byte.
    if (buffer->accounted) bitmap_memory_accounting(ACCOUNTING_RELEASE, buffer->size - newSize);
    buffer->size = newSize;
    return KERNEL_SUCCESS;
}

PointerArray::PointerArray(int zeroFill)
    : m_data(nullptr), m_count(0), m_capacity(0), m_growStep(10), m_zeroFill(zeroFill), m_lastError(-1),
      m_growCounter(0) {}

uint32_t* PointerArray::reserve(uint32_t n) {
    if (m_data && m_capacity >= n) return m_data;
    // Computed in 64 bits so that neither the sum nor the byte count can wrap before the limit
    // check. The first append asks for 1 element and gets room for 11, or 44 bytes.
    uint64_t capacity = (uint64_t)m_growStep + n;
    uint64_t bytes = capacity * sizeof(uint32_t);
    if (bytes > 0x7FFFFFFF) {
        m_lastError = KERNEL_ERROR_NO_MEMORY;
        return nullptr;
    }
    uint32_t* grown = static_cast<uint32_t*>(
        m_data ? kernel_reallocator(KERNEL_MEMORY_HEAP, m_data, (uint32_t)bytes)
               : kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)capacity, sizeof(uint32_t), "varray"));
    if (!grown) {
        int code = KERNEL_ERROR_NO_MEMORY;
        {
            KernelLockGuard lock(&g_memoryAccountingLock);
            // Tells a reached limit apart from a plain lack of memory; a limit of 0 means that
            // none is set.
            if (g_allocationLimit && g_accountedUsage + bytes > g_allocationLimit) code = KERNEL_ERROR_ALLOCATION_LIMIT;
        }
        m_lastError = code;
        return nullptr;
    }
    uint32_t oldCapacity = m_data ? m_capacity : 0;
    // Stored before the accounting can refuse, because the reallocation may have moved the block
    // and the old pointer is then no longer valid.
    m_data = grown;
    int accounted = set_accounted_size(&m_accounting, bytes);
    if (accounted != KERNEL_SUCCESS) {
        // The block is larger now, but the array keeps its old capacity and elements.
        m_lastError = accounted;
        return nullptr;
    }
    if (m_zeroFill) memset(m_data + oldCapacity, 0, (size_t)(capacity - oldCapacity) * sizeof(uint32_t));
    m_capacity = (uint32_t)capacity;
    // The 21st growth doubles the step, from 10 to 20 the first time, which takes effect at the
    // next growth.
    if (++m_growCounter > 20) {
        m_growStep *= 2;
        m_growCounter = 0;
    }
    return m_data;
}

int PointerArray::append(uint32_t element) {
    // At this count, m_count + 1 would wrap to 0 and reserve would not make room.
    if (m_count == 0xFFFFFFFFu) return KERNEL_ERROR_NO_MEMORY;
    if (!reserve(m_count + 1)) return m_lastError;
    m_data[m_count++] = element;
    return KERNEL_SUCCESS;
}

// Closes the gap and keeps the order of the elements; the capacity stays.
void PointerArray::remove(uint32_t index) {
    if (index >= m_count) return;
    memmove(m_data + index, m_data + index + 1, (size_t)(m_count - index - 1) * sizeof(uint32_t));
    --m_count;
}

// The grow step, its counter and the last error survive, so a refilled array goes on with the
// larger step.
void PointerArray::clear() {
    set_accounted_size(&m_accounting, 0);
    kernel_free(KERNEL_MEMORY_HEAP, m_data);
    m_data = nullptr;
    m_count = 0;
    m_capacity = 0;
}
