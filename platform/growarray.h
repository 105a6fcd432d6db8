// Growable array of trivially copyable elements that reports failure by result
// (no exceptions): in place of ATL's growable arrays on the module's paths.
#pragma once
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <type_traits>

template <class T>
class CGrowArray {
    static_assert(std::is_trivially_copyable_v<T>, "CGrowArray holds plain records");
public:
    // growBy: how many elements a step adds at least (0: double the capacity).
    explicit CGrowArray(size_t growBy = 0) : m_data(nullptr), m_count(0), m_capacity(0), m_growBy(growBy) {}
    ~CGrowArray() { std::free(m_data); }
    CGrowArray(const CGrowArray&) = delete;
    CGrowArray& operator=(const CGrowArray&) = delete;

    size_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    // Capacity for at least n elements; false when n elements cannot be had.
    bool Reserve(size_t n) {
        if (n <= m_capacity) return true;
        if (n > (size_t)-1 / sizeof(T)) return false;
        size_t cap = m_capacity;
        if (m_growBy) {
            size_t steps = (n - cap + m_growBy - 1) / m_growBy;
            cap = (steps > ((size_t)-1 / sizeof(T) - cap) / m_growBy) ? n : cap + steps * m_growBy;
        } else {
            cap = cap ? cap : 4;
            while (cap < n) cap = (cap > (size_t)-1 / 2 / sizeof(T)) ? n : cap * 2;
        }
        T* p = (T*)std::realloc(m_data, cap * sizeof(T));
        if (!p) {
            cap = n;
            p = (T*)std::realloc(m_data, cap * sizeof(T));
            if (!p) return false;
        }
        m_data = p;
        m_capacity = cap;
        return true;
    }
    // Sets the count to n; new elements are zero-filled. False (nothing changed) without memory.
    bool SetCount(size_t n) {
        if (!Reserve(n)) return false;
        if (n > m_count) std::memset((void*)(m_data + m_count), 0, (n - m_count) * sizeof(T));
        m_count = n;
        return true;
    }
    bool Add(const T& v) {
        if (m_count == m_capacity && !Reserve(m_count + 1)) return false;
        m_data[m_count++] = v;
        return true;
    }
    void RemoveAt(size_t i) {
        if (i >= m_count) return;
        std::memmove((void*)(m_data + i), m_data + i + 1, (m_count - i - 1) * sizeof(T));
        --m_count;
    }
    void RemoveAll() { std::free(m_data); m_data = nullptr; m_count = m_capacity = 0; }
private:
    T* m_data;
    size_t m_count;
    size_t m_capacity;
    size_t m_growBy;
};
