/*
 * Delivers bit fields from a byte range, most significant bit first. CBitReader needs only a bit
 * index, while CNalBitReader steps a byte pointer through NextByte, which drops emulation
 * prevention bytes before ReadBit can see them. Fixed-width fields and the variable-length codes
 * are built on ReadBit, and a returned 0 may be data or a missing bit.
 */
#include "filters/isodmx/bitreader.h"

DWORD CBitReader::Read(int n) {
    DWORD v = 0;
    for (int i = 0; i < n; ++i) {
        DWORD bit = 0;
        if (m_bit < m_size * 8) {
            bit = (m_data[m_bit >> 3] >> (7 - (m_bit & 7))) & 1;
            ++m_bit;
        } else {
            m_bit = m_size * 8 + 1;
        }
        v = (v << 1) | bit;
    }
    return v;
}

CNalBitReader::CNalBitReader(const BYTE* begin, const BYTE* end)
    : m_start(begin), m_cur(begin), m_end(end), m_bitIndex(7), m_zeroRun(0), m_overrun(false), m_failed(false),
      m_sentinel(0) {
    if (!begin || !end || begin >= end) m_cur = &m_sentinel;
}

void CNalBitReader::NextByte() {
    m_bitIndex = 7;
    if (m_cur == &m_sentinel) return;
    ++m_cur;
    if (m_cur >= m_end) {
        m_cur = &m_sentinel;
        return;
    }
    // Run state and byte share one number: a zero byte gives 0, then 256, and after two zeros a 3
    // gives 512 + 3 = 515, which no other pair can produce.
    const unsigned sum = m_zeroRun + *m_cur;
    if (sum == 0) {
        m_zeroRun = 256;
    } else if (sum == 256) {
        m_zeroRun = 512;
    } else if (sum == 515) {
        // 00 00 03: the 03 is an emulation prevention byte.
        ++m_cur;
        if (m_cur >= m_end) {
            m_cur = &m_sentinel;
            m_zeroRun = 0;
            return;
        }
        m_zeroRun = (*m_cur == 0) ? 256 : 0;
    } else {
        m_zeroRun = 0;
    }
}

DWORD CNalBitReader::ReadBit() {
    if (m_cur == &m_sentinel) {
        m_overrun = true;
        return 0;
    }
    const DWORD bit = (*m_cur >> m_bitIndex) & 1;
    if (--m_bitIndex < 0) NextByte();
    return bit;
}

DWORD CNalBitReader::Read(int n) {
    if (n < 0 || n > 32) {
        m_failed = true;
        return 0;
    }
    DWORD v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | ReadBit();
    return v;
}

DWORD CNalBitReader::ReadUe() {
    int zeros = 0;
    while (m_cur != &m_sentinel && ReadBit() == 0) {
        if (++zeros > 31) {
            m_failed = true;
            return 0;
        }
    }
    if (m_cur == &m_sentinel && zeros == 0) m_overrun = true;
    if (zeros == 0) return 0;
    const DWORD bits = Read(zeros);
    // Bits 00101: two leading zeros, the 1 is consumed, the suffix 01 is 1, so the value is 3 + 1
    // = 4.
    return (DWORD)((1ULL << zeros) - 1 + bits);
}

LONG CNalBitReader::ReadSe() {
    const DWORD k = ReadUe();
    // Codes 1, 2, 3, 4 become 1, -1, 2, -2.
    return (k & 1) ? (LONG)((k + 1) / 2) : -(LONG)(k / 2);
}

size_t CNalBitReader::BitsLeft() const {
    if (m_cur == &m_sentinel) return 0;
    // Counts raw bytes, so prevention bytes still ahead are included.
    return (size_t)(m_end - m_cur - 1) * 8 + (size_t)m_bitIndex + 1;
}
