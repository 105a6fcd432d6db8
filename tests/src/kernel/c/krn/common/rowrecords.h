// Records of row-kernel cases for the host references: each case is a run of
// little-endian 32-bit fields and byte blocks, written to one file so that a
// whole table of cases is checked by one run of the reference script.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include "tests/support/host.h"

class RowRecords {
public:
    void Field(int64_t v) {
        uint32_t u = (uint32_t)v;
        for (int i = 0; i < 4; ++i) data_.push_back((uint8_t)(u >> (8 * i)));
    }
    void Block(const void* p, size_t n) {
        Field((int64_t)n);
        data_.insert(data_.end(), (const uint8_t*)p, (const uint8_t*)p + n);
    }
    template <class T>
    void Block(const std::vector<T>& v) { Block(v.data(), v.size() * sizeof(T)); }
    // Writes the records to the scratch folder; the host path, quoted for the shell.
    std::string Save(const std::string& name) const {
        const std::string file = host::ScratchDir() + "/" + name;
        return host::WriteFile(file, data_) ? host::Quote(file) : std::string();
    }

private:
    std::vector<uint8_t> data_;
};

// Seeded random bytes.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = (uint8_t)g();
    return v;
}
