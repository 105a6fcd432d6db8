// What the colour tests share: the tables that batches name by number (written
// once to a file the reference reads), byte builders and the reference script.
#pragma once
#include <windows.h>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "tests/support/host.h"
#include "tests/support/pictures.h"

const char* const kColourReference = "tests/src/kernel/c/krn/common/colour_ref.py";

// Tables that cells name by number: 1 random colours, 2 a grey ramp over the
// high byte of the index, 3 colours that share blues and greens (deep match
// trees); 16-bit table 1 random. Each holds 65536 entries, enough for any
// index of a 16-bit window; the first 2^depth serve as palettes.
struct ColourTables {
    std::vector<RGBQUAD> pal[4];
    std::vector<uint16_t> lut16;
    std::string file;

    ColourTables() {
        std::mt19937 rng(20240611);
        for (int id = 1; id <= 3; ++id) pal[id].resize(65536);
        lut16.resize(65536 * 4);
        for (int i = 0; i < 65536; ++i) {
            pal[1][i] = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng(), (BYTE)rng()};
            const BYTE g = (BYTE)(i >> 8);
            pal[2][i] = {g, g, g, 0};
            // Few blues and greens, so most entries share them; some duplicates.
            pal[3][i] = {(BYTE)(rng() % 4 * 85), (BYTE)(rng() % 3 * 127), (BYTE)(rng() % 8 * 36), 0};
            for (int k = 0; k < 4; ++k) lut16[4 * i + k] = (uint16_t)rng();
        }
        std::vector<uint8_t> bytes;
        for (int id = 1; id <= 3; ++id)
            bytes.insert(bytes.end(), (const uint8_t*)pal[id].data(), (const uint8_t*)(pal[id].data() + 65536));
        bytes.insert(bytes.end(), (const uint8_t*)lut16.data(), (const uint8_t*)(lut16.data() + lut16.size()));
        file = host::ScratchDir() + "/colour-tables.bin";
        host::WriteFile(file, bytes);
    }
    const RGBQUAD* Palette(int id) const { return id ? pal[id].data() : nullptr; }
    const uint16_t* Lut16(int id) const { return id ? lut16.data() : nullptr; }
};

inline const ColourTables& SharedTables() {
    static const ColourTables tables;
    return tables;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int x : v) out.push_back((uint8_t)x);
    return out;
}
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v) out.insert(out.end(), {(uint8_t)x, (uint8_t)(x >> 8)});
    return out;
}
inline std::vector<uint8_t> Dwords(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v) out.insert(out.end(), {(uint8_t)x, (uint8_t)(x >> 8), (uint8_t)(x >> 16), (uint8_t)(x >> 24)});
    return out;
}

// Writes a batch and has the reference check it; the batch is removed when it
// passes (a failing one stays for a look).
inline void CheckBatch(const std::string& kind, const std::string& name, const std::vector<uint8_t>& data,
                       bool withTables) {
    const std::string file = host::ScratchDir() + "/" + name + ".bin";
    ASSERT_TRUE(host::WriteFile(file, data));
    std::string output;
    const std::string args =
        kind + " " + (withTables ? host::Quote(SharedTables().file) + " " : std::string()) + host::Quote(file);
    const int status = reference::Run(kColourReference, args, &output);
    EXPECT_EQ(status, 0) << kColourReference << " " << kind << ": " << output;
    if (status == 0) DeleteFileW(host::WinPath(file).c_str());
}

// Appends the bytes of a value or a run to a record.
template <typename T>
void AppendValue(std::vector<uint8_t>* out, const T& v) {
    out->insert(out->end(), (const uint8_t*)&v, (const uint8_t*)&v + sizeof v);
}
inline void AppendBytes(std::vector<uint8_t>* out, const void* p, size_t n) {
    out->insert(out->end(), (const uint8_t*)p, (const uint8_t*)p + n);
}
