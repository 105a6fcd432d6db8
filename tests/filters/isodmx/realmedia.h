// Real streams from the host's encoder, and the boxes inside them, for the
// configuration and sample-entry tests.
#pragma once
#include "support/host.h"
#include "support/media.h"
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadHostFile(const std::string& path) {
    std::vector<uint8_t> d;
    if (!path.empty()) host::ReadFile(path, &d);
    return d;
}

// The first box of the type anywhere in the bytes (found by its code), whole.
inline std::vector<uint8_t> FindBoxBytes(const std::vector<uint8_t>& file, const char* type) {
    for (size_t i = 4; i + 4 <= file.size(); ++i) {
        if (std::memcmp(&file[i], type, 4) != 0) continue;
        const size_t at = i - 4;
        const uint32_t size = ((uint32_t)file[at] << 24) | ((uint32_t)file[at + 1] << 16) |
                              ((uint32_t)file[at + 2] << 8) | file[at + 3];
        if (size >= 8 && at + size <= file.size()) return std::vector<uint8_t>(file.begin() + at, file.begin() + at + size);
    }
    return {};
}

// The payload of a box found as above.
inline std::vector<uint8_t> FindBoxPayload(const std::vector<uint8_t>& file, const char* type) {
    std::vector<uint8_t> b = FindBoxBytes(file, type);
    if (b.size() < 8) return {};
    return std::vector<uint8_t>(b.begin() + 8, b.end());
}
