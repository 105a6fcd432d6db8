// MD5 of a byte buffer, computed here: the system's crypto provider costs a
// context and hundreds of system calls per hash under Wine, far more than the
// hashing itself, and the sinks hash every sample they receive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class Md5 {
public:
    Md5();
    void Update(const uint8_t* data, size_t size);
    // The 16-byte digest; the object is spent afterwards.
    void Final(uint8_t digest[16]);

private:
    void Block(const uint8_t* p);
    uint32_t m_state[4];
    uint64_t m_bytes;
    uint8_t m_buffer[64];
};

// MD5 of a buffer as 32 lower-case hex digits.
std::string Md5Hex(const uint8_t* data, size_t size);
