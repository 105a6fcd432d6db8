// Palette matching: nearest entries and palette-to-palette index maps.
//
// The search gives what a scan from the first entry gives that keeps the first
// entry at a new smallest distance, lets a later one at the same distance take
// its place only when its channel order code is the colour's, and stops at the
// first exact match. That is: the first entry at distance 0 when there is one;
// otherwise, among the entries at the smallest distance, the last whose code is
// the colour's, else the first. Long palettes find the smallest distance four
// entries at a time with SSE2 and then look at the entries at that distance.
#include "src/kernel/c/krn/common/palmatch.h"
#include <emmintrin.h>
#include <string.h>

namespace {

bool is_rgb(const RGBQUAD& e, uint8_t v) { return e.rgbRed == v && e.rgbGreen == v && e.rgbBlue == v; }

uint32_t distance(const RGBQUAD& e, int32_t r, int32_t g, int32_t b) {
    const int32_t db = e.rgbBlue - b, dr = e.rgbRed - r, dg = e.rgbGreen - g;
    return (uint32_t)(db * db + dr * dr + dg * dg);
}

// The squared distances of entries i..i+3, in 32-bit lanes.
inline __m128i distances4(const RGBQUAD* p, __m128i target, __m128i keep) {
    const __m128i e = _mm_loadu_si128((const __m128i*)p), zero = _mm_setzero_si128();
    const __m128i lo = _mm_and_si128(_mm_sub_epi16(_mm_unpacklo_epi8(e, zero), target), keep);
    const __m128i hi = _mm_and_si128(_mm_sub_epi16(_mm_unpackhi_epi8(e, zero), target), keep);
    const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(lo, lo)), b = _mm_castsi128_ps(_mm_madd_epi16(hi, hi));
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// The scan of the whole palette, for short ones.
uint32_t scan(const RGBQUAD* palette, uint32_t count, int32_t r, int32_t g, int32_t b, uint32_t code) {
    uint32_t best = 0xFFFFFFFFu, index = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count && best != 0; ++i) {
        const RGBQUAD& e = palette[i];
        const uint32_t d = distance(e, r, g, b);
        if (d < best) {
            best = d;
            index = i;
        } else if (d == best && channel_order_code(e.rgbRed, e.rgbGreen, e.rgbBlue) == code) {
            index = i;
        }
    }
    return index;
}

// Palettes of up to 256 entries (what the converters and maps search) keep
// their distances for the second look; longer tables work them out again.
uint32_t search(const RGBQUAD* palette, uint32_t count, int32_t r, int32_t g, int32_t b, uint32_t code) {
    const __m128i target = _mm_set_epi16(0, (short)r, (short)g, (short)b, 0, (short)r, (short)g, (short)b);
    const __m128i keep = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1), zero = _mm_setzero_si128();
    const uint32_t blocks = count & ~3u;
    alignas(16) uint32_t kept[256];
    const bool keeping = count <= 256;
    // The smallest distance, in two lanes of accumulators; the first block
    // holding a 0 holds the first exact match.
    __m128i least[2] = {_mm_set1_epi32(0x7FFFFFFF), _mm_set1_epi32(0x7FFFFFFF)};
    for (uint32_t i = 0; i < blocks; i += 4) {
        const __m128i d = distances4(palette + i, target, keep);
        if (keeping) _mm_store_si128((__m128i*)(kept + i), d);
        const int exact = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d, zero)));
        if (exact) return i + (uint32_t)__builtin_ctz((unsigned)exact);
        __m128i& l = least[(i >> 2) & 1];
        const __m128i less = _mm_cmplt_epi32(d, l);
        l = _mm_or_si128(_mm_and_si128(less, d), _mm_andnot_si128(less, l));
    }
    alignas(16) uint32_t lanes[8];
    _mm_store_si128((__m128i*)lanes, least[0]);
    _mm_store_si128((__m128i*)(lanes + 4), least[1]);
    uint32_t best = lanes[0];
    for (int k = 1; k < 8; ++k)
        if (lanes[k] < best) best = lanes[k];
    for (uint32_t i = blocks; i < count; ++i) {
        const uint32_t d = distance(palette[i], r, g, b);
        if (d == 0) return i;
        if (keeping) kept[i] = d;
        if (d < best) best = d;
    }
    // The entries at that distance, in order.
    uint32_t first = 0xFFFFFFFFu, same = 0xFFFFFFFFu;
    auto candidate = [&](uint32_t i) {
        if (first == 0xFFFFFFFFu) first = i;
        const RGBQUAD& e = palette[i];
        if (channel_order_code(e.rgbRed, e.rgbGreen, e.rgbBlue) == code) same = i;
    };
    const __m128i wanted = _mm_set1_epi32((int)best);
    for (uint32_t i = 0; i < blocks; i += 4) {
        const __m128i d = keeping ? _mm_load_si128((const __m128i*)(kept + i)) : distances4(palette + i, target, keep);
        int hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d, wanted)));
        while (hits) {
            candidate(i + (uint32_t)__builtin_ctz((unsigned)hits));
            hits &= hits - 1;
        }
    }
    for (uint32_t i = blocks; i < count; ++i)
        if ((keeping ? kept[i] : distance(palette[i], r, g, b)) == best) candidate(i);
    return same != 0xFFFFFFFFu ? same : first;
}

}  // namespace

uint32_t find_nearest_palette_index(const RGBQUAD* palette, uint32_t count, uint32_t red, uint32_t green,
                                    uint32_t blue) {
    if (!palette) return 0;
    if (count == 0) return 0xFFFFFFFFu;
    if (red == 0 && green == 0 && blue == 0) {
        if (is_rgb(palette[0], 0)) return 0;
        if (is_rgb(palette[count - 1], 0)) return count - 1;
    } else if (red == 255 && green == 255 && blue == 255) {
        if (is_rgb(palette[count - 1], 255)) return count - 1;
        if (is_rgb(palette[0], 255)) return 0;
    }
    const uint32_t code = channel_order_code(red, green, blue);
    // The vector search works on 16-bit channels: colours beyond 0..255 (grey
    // ramps of long maps) are scanned.
    if (count < 16 || red > 255 || green > 255 || blue > 255)
        return scan(palette, count, (int32_t)red, (int32_t)green, (int32_t)blue, code);
    return search(palette, count, (int32_t)red, (int32_t)green, (int32_t)blue, code);
}

int map_palette_to_palette(const RGBQUAD* source, uint32_t sourceCount, const RGBQUAD* destination,
                           uint32_t destinationCount, uint8_t* map) {
    if (!source && !destination) return 1;
    if (!source) {
        for (uint32_t i = 0; i < sourceCount; ++i)
            map[i] = (uint8_t)find_nearest_palette_index(destination, destinationCount, i, i, i);
    } else if (!destination) {
        for (uint32_t i = 0; i < sourceCount; ++i) {
            const RGBQUAD& e = source[i];
            map[i] = (uint8_t)((5 * e.rgbGreen + 2 * e.rgbRed + e.rgbBlue + 4) >> 3);
        }
    } else if (destinationCount >= sourceCount &&
               memcmp(source, destination, (size_t)sourceCount * sizeof(RGBQUAD)) == 0) {
        for (uint32_t i = 0; i < sourceCount; ++i) map[i] = (uint8_t)i;
        return 1;
    } else {
        for (uint32_t i = 0; i < sourceCount; ++i) {
            const RGBQUAD& e = source[i];
            map[i] = (uint8_t)find_nearest_palette_index(destination, destinationCount, e.rgbRed, e.rgbGreen,
                                                         e.rgbBlue);
        }
    }
    for (uint32_t i = 0; i < sourceCount; ++i)
        if (map[i] != i) return 0;
    return 1;
}
