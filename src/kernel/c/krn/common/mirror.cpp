// Row reversal. Whole-byte units of 1, 2, 4 and 8 bytes (and the packed depths
// 1, 2 and 4, whose bytes are reversed with a permutation of the fields inside
// each byte) are exchanged from both ends sixteen bytes at a time with SSE2;
// 3- and 6-byte units and the remaining units of the short middle stretch are
// exchanged one by one.
#include "src/kernel/c/krn/common/mirror.h"
#include <emmintrin.h>
#include <string.h>
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/packedpixels.h"

namespace {

// The byte with its fields of fieldBits bits (1, 2, 4; 8 = whole byte) in reverse order.
constexpr uint8_t reverse_fields(uint32_t b, int fieldBits) {
    if (fieldBits <= 4) b = ((b >> 4) & 0x0F) | ((b & 0x0F) << 4);
    if (fieldBits <= 2) b = ((b >> 2) & 0x33) | ((b & 0x33) << 2);
    if (fieldBits <= 1) b = ((b >> 1) & 0x55) | ((b & 0x55) << 1);
    return (uint8_t)b;
}

struct FieldReversal {
    uint8_t table[256];
    constexpr explicit FieldReversal(int fieldBits) : table() {
        for (int i = 0; i < 256; ++i) table[i] = reverse_fields((uint32_t)i, fieldBits);
    }
};
constexpr FieldReversal kReverse1(1), kReverse2(2), kReverse4(4);

template <int FieldBits>
inline uint8_t reverse_byte(uint8_t b) {
    if constexpr (FieldBits == 1) return kReverse1.table[b];
    if constexpr (FieldBits == 2) return kReverse2.table[b];
    if constexpr (FieldBits == 4) return kReverse4.table[b];
    return b;
}

inline __m128i masked_swap(__m128i v, int shift, uint8_t mask) {
    const __m128i m = _mm_set1_epi8((char)mask);
    __m128i high = _mm_and_si128(_mm_srli_epi16(v, shift), m);
    __m128i low = _mm_slli_epi16(_mm_and_si128(v, m), shift);
    return _mm_or_si128(high, low);
}

// Sixteen bytes as units of Unit bytes in reverse order, each byte's fields
// reversed too when FieldBits is below 8.
template <int Unit, int FieldBits>
inline __m128i reverse_block(__m128i v) {
    if constexpr (Unit == 8) return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    if constexpr (Unit <= 2) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    if constexpr (Unit == 1) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    if constexpr (FieldBits <= 4) v = masked_swap(v, 4, 0x0F);
    if constexpr (FieldBits <= 2) v = masked_swap(v, 2, 0x33);
    if constexpr (FieldBits <= 1) v = masked_swap(v, 1, 0x55);
    return v;
}

template <int Unit>
inline void swap_units(uint8_t* a, uint8_t* b) {
    uint8_t t[Unit];
    memcpy(t, a, Unit);
    memcpy(a, b, Unit);
    memcpy(b, t, Unit);
}

// Reverses count units of Unit bytes in place.
template <int Unit, int FieldBits = 8>
void reverse_units(uint8_t* row, uint32_t count) {
    uint8_t* l = row;
    uint8_t* r = row + (size_t)count * Unit;
    if constexpr (Unit == 1 || Unit == 2 || Unit == 4 || Unit == 8) {
        while (r - l >= 32) {
            __m128i a = _mm_loadu_si128((const __m128i*)l);
            __m128i b = _mm_loadu_si128((const __m128i*)(r - 16));
            _mm_storeu_si128((__m128i*)l, reverse_block<Unit, FieldBits>(b));
            _mm_storeu_si128((__m128i*)(r - 16), reverse_block<Unit, FieldBits>(a));
            l += 16;
            r -= 16;
        }
    }
    if constexpr (FieldBits < 8) {
        while (r - l >= 2) {
            --r;
            uint8_t t = reverse_byte<FieldBits>(*l);
            *l++ = reverse_byte<FieldBits>(*r);
            *r = t;
        }
        if (r > l) *l = reverse_byte<FieldBits>(*l);
    } else {
        while (r - l >= 2 * Unit) {
            r -= Unit;
            swap_units<Unit>(l, r);
            l += Unit;
        }
    }
}

// Packed depths 1, 2 and 4: reverse the bytes with their fields, then shift the
// pixels back to the front of the row.
template <int FieldBits>
void reverse_packed(uint8_t* row, uint32_t width) {
    uint32_t perByte = 8 / FieldBits;
    uint32_t bytes = (width + perByte - 1) / perByte;
    reverse_units<1, FieldBits>(row, bytes);
    uint32_t spare = (0u - width * FieldBits) & 7;
    if (spare) shift_row_left_bits(row, (int32_t)bytes, (int32_t)spare);
}

void reverse_12(uint8_t* row, uint32_t width) {
    if (width & 1) {
        for (uint32_t i = 0, j = width - 1; i < j; ++i, --j) {
            uint32_t a = packed::get12(row, i);
            packed::put12(row, i, packed::get12(row, j));
            packed::put12(row, j, a);
        }
        return;
    }
    // Even widths: whole groups of two pixels, the pixels exchanged inside.
    auto load = [](const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16); };
    auto store = [](uint8_t* p, uint32_t v) {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
        p[2] = (uint8_t)(v >> 16);
    };
    auto turn = [](uint32_t v) { return (v >> 12) | ((v & 0xFFF) << 12); };
    uint8_t* l = row;
    uint8_t* r = row + (size_t)(width / 2) * 3;
    while (r - l >= 6) {
        r -= 3;
        uint32_t a = load(l);
        store(l, turn(load(r)));
        store(r, turn(a));
        l += 3;
    }
    if (r > l) store(l, turn(load(l)));
}

void reverse_fields_generic(uint8_t* row, uint32_t width, int bpp) {
    for (uint32_t i = 0, j = width - 1; i < j; ++i, --j) {
        uint32_t a = packed::get_field(row, i, bpp);
        packed::put_field(row, i, bpp, packed::get_field(row, j, bpp));
        packed::put_field(row, j, bpp, a);
    }
}

}  // namespace

void shift_row_left_bits(uint8_t* row, int32_t byteCount, int32_t shift) {
    if (!row || byteCount <= 0 || shift < 1 || shift > 7) return;
    uint32_t n = (uint32_t)byteCount, i = 0;
    const uint32_t back = 8 - (uint32_t)shift;
    // Four bytes at a time as a big-endian word, while a following byte exists.
    for (; i + 4 < n; i += 4) {
        uint32_t w = __builtin_bswap32(packed::load32(row + i));
        w = (w << shift) | ((uint32_t)row[i + 4] >> back);
        packed::store32(row + i, __builtin_bswap32(w));
    }
    for (; i + 1 < n; ++i) row[i] = (uint8_t)((row[i] << shift) | (row[i + 1] >> back));
    row[n - 1] = (uint8_t)(row[n - 1] << shift);
}

int mirror_row(void* rowPointer, int32_t width, int32_t bitsPerPixel) {
    if (!rowPointer) return KERNEL_ERROR_INVALID_PARAMETER;
    if (width <= 0 || !packed::depth_supported(bitsPerPixel)) return KERNEL_SUCCESS;
    uint8_t* row = (uint8_t*)rowPointer;
    uint32_t w = (uint32_t)width;
    switch (bitsPerPixel) {
    case 1: reverse_packed<1>(row, w); break;
    case 2: reverse_packed<2>(row, w); break;
    case 4: reverse_packed<4>(row, w); break;
    case 8: reverse_units<1>(row, w); break;
    case 12: reverse_12(row, w); break;
    case 16: reverse_units<2>(row, w); break;
    case 24: reverse_units<3>(row, w); break;
    case 32: reverse_units<4>(row, w); break;
    case 48: reverse_units<6>(row, w); break;
    case 64: reverse_units<8>(row, w); break;
    default: reverse_fields_generic(row, w, bitsPerPixel); break;  // 3, 5, 6, 7
    }
    return KERNEL_SUCCESS;
}

int mirror_noop() { return KERNEL_SUCCESS; }
