// Nearest-neighbour row stretch. One loop per depth family, chosen once per
// row; inside the loops only additions, comparisons, shifts and masks. 1-bit
// targets are built a byte at a time in a register, which gives the same bytes
// as setting the bits one by one.
#include "src/kernel/c/krn/common/stretchrow.h"
#include <string.h>
#include "src/kernel/c/krn/common/packedpixels.h"

namespace {

// Forward walk: source position p and accumulator a of the current target pixel.
struct Forward {
    uint32_t p, a;
    uint32_t q, r, d;
    void next() {
        a += r;  // a < d and r <= d, so no wrap in 32 bits
        p += q;
        if (a >= d) {
            a -= d;
            ++p;
        }
    }
};

// Backward walk from one past the last target pixel: next() steps to the source
// of the previous target pixel (the quotient is 0 on this walk).
struct Backward {
    uint32_t p, a;
    uint32_t r, d;
    void next() {
        if (a >= r) {
            a -= r;
        } else {
            a += d - r;
            --p;
        }
    }
};

// Backward start for target position n: source floor(r n / d), accumulator r n mod d.
Backward backward_from(uint32_t n, uint32_t r, uint32_t d) {
    uint64_t rn = (uint64_t)r * n;
    return Backward{(uint32_t)(rn / d), (uint32_t)(rn % d), r, d};
}

// Forward start for target position n: source q n + floor(r n / d).
Forward forward_from(uint32_t n, uint32_t q, uint32_t r, uint32_t d) {
    uint64_t rn = (uint64_t)r * n;
    return Forward{(uint32_t)((uint64_t)q * n + rn / d), (uint32_t)(rn % d), q, r, d};
}

inline uint32_t get_bit(const uint8_t* row, uint32_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

// Writes 1-bit target pixels through a register holding the current target
// byte, which is read before its first bit is written and stored when the walk
// leaves it. Replace: a pixel's bit is set or cleared; otherwise only set.
template <bool Replace>
struct BitWriter {
    uint8_t* row;
    uint32_t byte = UINT32_MAX;
    uint32_t cur = 0;
    void put(uint32_t t, uint32_t bit) {
        uint32_t b = t >> 3;
        if (b != byte) {
            flush();
            byte = b;
            cur = row[b];
        }
        uint32_t m = 0x80u >> (t & 7);
        if (Replace) cur = bit ? (cur | m) : (cur & ~m);
        else if (bit) cur |= m;
    }
    void flush() {
        if (byte != UINT32_MAX) row[byte] = (uint8_t)cur;
    }
};

uint32_t group_pixels(int bpp) {
    switch (bpp) {
    case 2: case 6: return 4;
    case 4: case 12: return 2;
    default: return 8;
    }
}

// Visits count target pixels with their source positions: forward from target
// at, or backward from one past target at.
template <class Copy>
void visit(uint32_t at, uint32_t count, Forward w, Copy&& copy) {
    for (uint32_t t = at, end = at + count; t < end; ++t) {
        copy(t, w.p);
        w.next();
    }
}

template <class Copy>
void visit(uint32_t at, uint32_t count, Backward w, Copy&& copy) {
    for (uint32_t t = at, end = at - count; t > end;) {
        w.next();
        --t;
        copy(t, w.p);
    }
}

// Copies pixel p to pixel t through a register copy (the two are the same
// pixel or apart, never partly overlapping), which compiles to plain moves.
template <int E, class Walk>
void walk_units(const uint8_t* src, uint8_t* dst, uint32_t at, uint32_t count, Walk w) {
    visit(at, count, w, [src, dst](uint32_t t, uint32_t p) {
        uint8_t v[E];
        memcpy(v, src + (size_t)p * E, E);
        memcpy(dst + (size_t)t * E, v, E);
    });
}

// Whole-byte depths; source and target pixels are byte groups copied as they are.
template <class Walk>
void walk_bytes(int bpp, const uint8_t* src, uint8_t* dst, uint32_t at, uint32_t count, Walk w) {
    switch (bpp) {
    case 8: walk_units<1>(src, dst, at, count, w); break;
    case 16: walk_units<2>(src, dst, at, count, w); break;
    case 24: walk_units<3>(src, dst, at, count, w); break;
    case 32: walk_units<4>(src, dst, at, count, w); break;
    case 48: walk_units<6>(src, dst, at, count, w); break;
    case 64: walk_units<8>(src, dst, at, count, w); break;
    }
}

// Sub-byte and 12-bit depths in place: each write replaces only its field.
template <class Walk>
void walk_fields_in_place(int bpp, const uint8_t* src, uint8_t* dst, uint32_t at, uint32_t count, Walk w) {
    if (bpp == 1) {
        BitWriter<true> out{dst};
        visit(at, count, w, [&](uint32_t t, uint32_t p) { out.put(t, get_bit(src, p)); });
        out.flush();
    } else if (bpp == 12) {
        visit(at, count, w, [&](uint32_t t, uint32_t p) { packed::put12(dst, t, packed::get12(src, p)); });
    } else {
        visit(at, count, w,
              [&](uint32_t t, uint32_t p) { packed::put_field(dst, t, bpp, packed::get_field(src, p, bpp)); });
    }
}

bool step_valid(int32_t q, int32_t r, int32_t d) { return d >= 1 && q >= 0 && r >= 0 && r <= d; }

}  // namespace

void stretch_row(int32_t bpp, int32_t destinationBytes, int32_t startPixel, int32_t quotient,
                 int32_t startAccumulator, int32_t remainder, const void* source, void* destination,
                 int32_t count, int32_t divisor, int32_t enlarge) {
    if (!source || !destination || !packed::depth_supported(bpp)) return;
    if (!step_valid(quotient, remainder, divisor) || startAccumulator < 0 || startAccumulator >= divisor) return;
    const uint8_t* src = (const uint8_t*)source;
    uint8_t* dst = (uint8_t*)destination;
    const bool bytes = bpp >= 8 && bpp != 12;
    if (!bytes && bpp != 4 && destinationBytes > 0) memset(dst, 0, (size_t)destinationBytes);
    if (count <= 0) return;
    // At 1 to 7 and 12 bits an enlarging walk does not add the quotient.
    uint32_t q = (!bytes && enlarge) ? 0 : (uint32_t)quotient;
    Forward w{bytes ? 0 : ((uint32_t)startPixel & (group_pixels(bpp) - 1)), (uint32_t)startAccumulator, q,
              (uint32_t)remainder, (uint32_t)divisor};
    const uint32_t n = (uint32_t)count;
    if (bytes) {
        walk_bytes(bpp, src, dst, 0, n, w);
        return;
    }
    switch (bpp) {
    case 1: {
        BitWriter<false> out{dst};
        visit(0, n, w, [&](uint32_t t, uint32_t p) { out.put(t, get_bit(src, p)); });
        out.flush();
        break;
    }
    case 4:
        // A high-nibble target sets the whole byte, a low-nibble one is ORed in.
        visit(0, n, w, [&](uint32_t t, uint32_t p) {
            uint32_t v = (src[p >> 1] >> ((p & 1) ? 0 : 4)) & 0x0F;
            if (t & 1) dst[t >> 1] |= (uint8_t)v;
            else dst[t >> 1] = (uint8_t)(v << 4);
        });
        break;
    case 12:
        // An even target writes its 16-bit word with 0 in the top four bits; an
        // odd one is ORed into the word at its first byte.
        visit(0, n, w, [&](uint32_t t, uint32_t p) {
            uint32_t v = packed::get12(src, p);
            uint8_t* o = dst + ((t * 3) >> 1);
            if (t & 1) {
                o[0] |= (uint8_t)(v << 4);
                o[1] |= (uint8_t)(v >> 4);
            } else {
                o[0] = (uint8_t)v;
                o[1] = (uint8_t)(v >> 8);
            }
        });
        break;
    default:  // 2, 3, 5, 6, 7
        visit(0, n, w, [&](uint32_t t, uint32_t p) { packed::put_field(dst, t, bpp, packed::get_field(src, p, bpp)); });
        break;
    }
}

void stretch_row_in_place(int32_t bpp, int32_t quotient, int32_t remainder, const void* source,
                          void* destination, int32_t count, int32_t divisor, int32_t enlarge) {
    stretch_row_span_in_place(bpp, quotient, remainder, 0, count, source, destination, count, divisor, enlarge);
}

void stretch_row_span_in_place(int32_t bpp, int32_t quotient, int32_t remainder, int32_t first, int32_t span,
                               const void* source, void* destination, int32_t count, int32_t divisor,
                               int32_t enlarge) {
    if (!source || !destination || !packed::depth_supported(bpp)) return;
    if (!step_valid(quotient, remainder, divisor) || count <= 0) return;
    if (bpp != 1) {
        first = 0;
        span = count;
    } else if (first < 0 || span <= 0 || span > count - first) {
        return;
    }
    const uint8_t* src = (const uint8_t*)source;
    uint8_t* dst = (uint8_t*)destination;
    const uint32_t q = (uint32_t)quotient, r = (uint32_t)remainder, d = (uint32_t)divisor;
    const uint32_t at = (uint32_t)first, n = (uint32_t)span;
    const bool bytes = bpp >= 8 && bpp != 12;
    if (q >= 1) {
        Forward w = forward_from(at, q, r, d);
        if (bytes) walk_bytes(bpp, src, dst, at, n, w);
        else walk_fields_in_place(bpp, src, dst, at, n, w);
    } else {
        Backward w = backward_from(at + n, r, d);
        if (bytes) walk_bytes(bpp, src, dst, at + n, n, w);
        else walk_fields_in_place(bpp, src, dst, at + n, n, w);
    }
}
