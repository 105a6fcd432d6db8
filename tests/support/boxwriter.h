// Builds ISO box layouts byte by byte for hand-made fixtures; sizes are patched
// when a box ends, so a fixture states only fields.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class BoxWriter {
public:
    BoxWriter& u8(uint8_t v) { m_buf.push_back(v); return *this; }
    BoxWriter& u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    BoxWriter& u24(uint32_t v) { return u8((v >> 16) & 0xFF).u16(v & 0xFFFF); }
    BoxWriter& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    BoxWriter& u64(uint64_t v) { return u32((uint32_t)(v >> 32)).u32((uint32_t)v); }
    BoxWriter& le16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    BoxWriter& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    BoxWriter& fourcc(const char* c) { return bytes(c, 4); }
    BoxWriter& bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_buf.insert(m_buf.end(), b, b + n);
        return *this;
    }
    BoxWriter& bytes(const std::vector<uint8_t>& v) { return bytes(v.data(), v.size()); }
    BoxWriter& zeros(size_t n) { m_buf.insert(m_buf.end(), n, 0); return *this; }
    BoxWriter& str(const std::string& s, bool nul = true) { bytes(s.data(), s.size()); return nul ? u8(0) : *this; }

    // Opens a box with a 32-bit size (patched by end()).
    BoxWriter& begin(const char* type) { m_open.push_back({ m_buf.size(), false }); return u32(0).fourcc(type); }
    // Opens a box with size 1 and a 64-bit size field.
    BoxWriter& begin64(const char* type) { m_open.push_back({ m_buf.size(), true }); return u32(1).fourcc(type).u64(0); }
    BoxWriter& beginFull(const char* type, uint8_t version, uint32_t flags) { return begin(type).u8(version).u24(flags); }
    BoxWriter& end() {
        Open o = m_open.back();
        m_open.pop_back();
        const uint64_t size = m_buf.size() - o.start;
        if (o.large) Patch64(o.start + 8, size);
        else Patch32(o.start, (uint32_t)size);
        return *this;
    }
    // A box that only holds bytes.
    BoxWriter& leaf(const char* type, const std::vector<uint8_t>& payload) { return begin(type).bytes(payload).end(); }

    void Patch32(size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) m_buf[at + i] = (uint8_t)(v >> (24 - 8 * i)); }
    void Patch64(size_t at, uint64_t v) { Patch32(at, (uint32_t)(v >> 32)); Patch32(at + 4, (uint32_t)v); }
    size_t size() const { return m_buf.size(); }
    const std::vector<uint8_t>& data() const { return m_buf; }
    std::vector<uint8_t>& data() { return m_buf; }
    // Writes the bytes to a file; false on failure.
    bool Save(const std::wstring& path) const;
private:
    struct Open { size_t start; bool large; };
    std::vector<uint8_t> m_buf;
    std::vector<Open> m_open;
};
