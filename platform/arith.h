// Arithmetic and bitmap-size helpers of the media SDK. The i686 compiler has no
// 128-bit integer, so the wide products go through a small unsigned pair.
#pragma once
#include <windows.h>

namespace vorn_arith {
struct U128 { unsigned long long hi, lo; };

inline U128 Mul64(unsigned long long a, unsigned long long b) {
    const unsigned long long a0 = (unsigned)a, a1 = a >> 32, b0 = (unsigned)b, b1 = b >> 32;
    const unsigned long long p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const unsigned long long mid = (p00 >> 32) + (unsigned)p01 + (unsigned)p10;
    return { p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (unsigned)p00 };
}
inline U128 Add(U128 x, unsigned long long y) { U128 r{ x.hi, x.lo + y }; if (r.lo < x.lo) ++r.hi; return r; }
inline U128 Sub(U128 x, unsigned long long y) { U128 r{ x.hi, x.lo - y }; if (x.lo < y) --r.hi; return r; }
// Quotient of x / d (d != 0); *overflow set when it does not fit 64 bits.
inline unsigned long long Div(U128 x, unsigned long long d, bool* overflow) {
    *overflow = x.hi >= d;
    if (*overflow) return ~0ULL;
    unsigned long long rem = x.hi, q = 0;
    for (int i = 63; i >= 0; --i) {
        const bool carry = (rem >> 63) != 0;
        rem = (rem << 1) | ((x.lo >> i) & 1);
        if (carry || rem >= d) { rem -= d; q |= 1ULL << i; }
    }
    return q;
}
inline unsigned long long Abs(long long v) { return v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v; }

// (a * b + rnd) / c, the rounding term taken toward the sign of the product;
// division by zero and overflow saturate to the signed 64-bit limits.
inline long long MulDivSigned(long long a, long long b, long long c, long long rnd) {
    const bool neg = ((a < 0) != (b < 0)) != (c < 0);
    if (c == 0) return ((a < 0) != (b < 0)) ? (long long)0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFLL;
    U128 p = Mul64(Abs(a), Abs(b));
    const bool prodNeg = (a < 0) != (b < 0);
    const bool rndSameSign = (rnd < 0) == prodNeg;
    if (rnd != 0) {
        if (rndSameSign) p = Add(p, Abs(rnd));
        else if (p.hi != 0 || p.lo >= Abs(rnd)) p = Sub(p, Abs(rnd));
        else p = U128{ 0, 0 };
    }
    bool ovf = false;
    unsigned long long q = Div(p, Abs(c), &ovf);
    if (ovf || q > (neg ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL))
        return neg ? (long long)0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFLL;
    return neg ? (long long)(0ULL - q) : (long long)q;
}
}  // namespace vorn_arith

// a * b / c with a rounding term, 96-bit intermediate; division by zero saturates.
inline LONGLONG Int64x32Div32(LONGLONG a, LONG b, LONG c, LONG rnd) { return vorn_arith::MulDivSigned(a, b, c, rnd); }
// a * b / c + d-style rounding with 64-bit operands (the rounding term is d).
inline LONGLONG llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d) { return vorn_arith::MulDivSigned(a, b, c, d); }

#ifndef WIDTHBYTES
#define WIDTHBYTES(bits) ((DWORD)(((bits) + 31) & (~31)) / 8)
#endif
#ifndef DIBWIDTHBYTES
#define DIBWIDTHBYTES(bi) (DWORD)WIDTHBYTES((DWORD)(bi).biWidth * (DWORD)(bi).biBitCount)
#endif
#ifndef _DIBSIZE
#define _DIBSIZE(bi) (DIBWIDTHBYTES(bi) * (DWORD)(bi).biHeight)
#endif
#ifndef DIBSIZE
#define DIBSIZE(bi) ((bi).biHeight < 0 ? (-1) * (_DIBSIZE(bi)) : _DIBSIZE(bi))
#endif
