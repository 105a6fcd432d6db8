// Bit readers over bytes in memory, most significant bit first. Neither reads
// outside its range: past the end both deliver zero bits and note the overrun.
#pragma once
#include <windows.h>

// Plain bit reader (audio configurations, visual headers, frame headers).
class CBitReader {
public:
    CBitReader(const BYTE* data, size_t size) : m_data(data), m_size(size), m_bit(0) {}
    // n from 0 to 32; past the end the missing bits read as 0.
    DWORD Read(int n);
    void Skip(size_t n) { m_bit = (n > BitsLeft()) ? m_size * 8 + 1 : m_bit + n; }
    size_t BitsLeft() const { return m_bit >= m_size * 8 ? 0 : m_size * 8 - m_bit; }
    // TRUE once a read or skip needed more bits than there were.
    bool Overrun() const { return m_bit > m_size * 8; }
private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_bit;  // may stand one past the end to record an overrun
};

// Bit reader for the payload of a network abstraction layer unit: passes over
// emulation prevention bytes (00 00 03) and parks on a zero sentinel at the end.
class CNalBitReader {
public:
    CNalBitReader(const BYTE* begin, const BYTE* end);
    DWORD ReadBit();
    // u(n), n from 0 to 32; larger n marks the read as failed.
    DWORD Read(int n);
    void Skip(unsigned n) { while (n > 32) { Read(32); n -= 32; } Read((int)n); }
    // ue(v); more than 31 leading zero bits marks the read as failed (returns 0).
    DWORD ReadUe();
    // se(v), read by the same rule.
    LONG ReadSe();
    bool AtEnd() const { return m_cur == &m_sentinel; }
    // TRUE when a field ran past the end of the data.
    bool Overrun() const { return m_overrun; }
    // TRUE when a field could not be read (overlong code or width).
    bool Failed() const { return m_failed; }
    size_t BitsLeft() const;
private:
    void NextByte();
    const BYTE* m_start;
    const BYTE* m_cur;
    const BYTE* m_end;
    int m_bitIndex;     // 7 down to 0
    unsigned m_zeroRun; // 0, 256 (one zero seen), 512 (two zeros seen)
    bool m_overrun;
    bool m_failed;
    BYTE m_sentinel;
};
