// YUV DIB decoding: acceptance, frame geometry and the row conversions.
#include "src/kernel/c/krn/common/yuvdib.h"
#include <windows.h>
#include "src/kernel/c/krn/common/rowcol.h"

namespace {


// Turns YUV frames, planar or packed, into rows of blue, green, red pixels and stores them in a
// bitmap. One table describes the accepted codes, and the size check, the frame size and the
// decoder all look a code up there, so they agree on geometry. The decoder validates first, then
// for each bitmap row finds the samples, picks a row converter by layout and stores the result
// before the next row reuses the buffer. Planar, UYVY and YVYU layouts are converted as studio
// range; YUY2, Y211 and Y41P as full range. Nothing is remembered between calls.
enum Layout { PLANAR_420, PLANAR_422, PLANAR_444, PLANAR_410, PACKED_YUY2, PACKED_UYVY, PACKED_YVYU, PACKED_Y211,
              PACKED_Y41P };

struct Format {
    uint32_t code;
    Layout layout;
    // Of these only 48 changes how the samples are read (two bytes each). A 24 listed beside 12,
    // 16, 9 or 8 is accepted, but the frame keeps the code's own subsampled layout.
    uint8_t bitCounts[3];  // accepted header bit counts (0 ends the list)
    uint8_t widthStep, heightStep;  // the size rule: multiples the code needs (-16)
    uint8_t group;                  // pixels per packed group (-13 unless the width is whole groups)
    bool vFirst;                    // planar: the V plane before the U plane
};

const Format FORMATS[] = {
    {dib_fourcc('I', '4', '2', '0'), PLANAR_420, {12, 24, 48}, 1, 1, 1, false},
    {dib_fourcc('I', 'Y', 'U', 'V'), PLANAR_420, {12, 24, 0}, 4, 4, 1, false},
    {dib_fourcc('Y', 'V', '1', '2'), PLANAR_420, {12, 24, 0}, 1, 1, 1, true},
    {dib_fourcc('I', '4', '2', '2'), PLANAR_422, {16, 24, 48}, 1, 1, 1, false},
    {dib_fourcc('I', '4', '4', '4'), PLANAR_444, {24, 48, 0}, 1, 1, 1, false},
    {dib_fourcc('Y', 'V', 'U', '9'), PLANAR_410, {9, 24, 0}, 16, 16, 1, true},
    {dib_fourcc('I', 'F', '0', '9'), PLANAR_410, {9, 24, 0}, 16, 16, 1, true},
    {dib_fourcc('Y', 'U', 'Y', '2'), PACKED_YUY2, {16, 24, 0}, 2, 1, 2, false},
    {dib_fourcc('U', 'Y', 'V', 'Y'), PACKED_UYVY, {16, 24, 0}, 2, 1, 2, false},
    {dib_fourcc('c', 'y', 'u', 'v'), PACKED_UYVY, {16, 24, 0}, 2, 1, 2, false},
    {dib_fourcc('Y', '4', '2', 'T'), PACKED_UYVY, {16, 24, 0}, 2, 1, 2, false},
    {dib_fourcc('Y', 'V', 'Y', 'U'), PACKED_YVYU, {16, 24, 0}, 2, 1, 2, false},
    {dib_fourcc('Y', '2', '1', '1'), PACKED_Y211, {8, 24, 0}, 2, 1, 4, false},
    {dib_fourcc('Y', '4', '1', 'P'), PACKED_Y41P, {12, 24, 0}, 4, 4, 8, false},
    {dib_fourcc('Y', '4', '1', 'T'), PACKED_Y41P, {12, 24, 0}, 4, 4, 8, false},
};

const Format* find_format(uint32_t code) {
    for (const Format& f : FORMATS)
        if (f.code == code) return &f;
    return nullptr;
}

// Clamping comes after the scaling, because the sums legitimately run below 0 and above the
// maximum for extreme chroma; a plain cast would wrap them.
inline uint8_t clamp8(int32_t v) {
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}
inline uint16_t clamp16(int32_t v) {
    return (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// Studio range: the chroma terms shared by the pixels of a group, then one
// pixel from its Y.
struct StudioChroma {
    // In 1/1024 units, with the luma offset and the rounding already folded in, so a pixel needs
    // just one addition and one shift per channel.
    int32_t blue, green, red;
};
// The 8-bit terms as tables: the same sums without the multiplications.
struct StudioTables {
    int32_t y[256], blueU[256], greenU[256], greenV[256], redV[256];
};
constexpr StudioTables make_studio_tables() {
    StudioTables t{};
    for (int32_t i = 0; i < 256; ++i) {
        // Scaled by 1024. The black level of 16 is not subtracted here but in the chroma
        // constants: 283009 = 2066 x 128 + 1192 x 16 - 511, where 511 rounds the later shift. For
        // y 16 and u, v 128 each channel sums to 19072 - 18561 = 511, giving 0; y 235 gives 261559
        // >> 10 = 255.
        t.y[i] = 1192 * i;
        t.blueU[i] = 2066 * i - 283009;
        t.greenU[i] = -401 * i + 139263;
        // Green depends on both chroma samples, so it is split over two tables; its whole constant
        // sits in greenU and must not be added here again.
        t.greenV[i] = -832 * i;
        t.redV[i] = 1634 * i - 227713;
    }
    return t;
}
constexpr StudioTables STUDIO = make_studio_tables();

// The samples index 256-entry tables, so both must lie in 0..255.
[[gnu::always_inline]] inline StudioChroma studio_chroma_8(int32_t u, int32_t v) {
    return {STUDIO.blueU[u], STUDIO.greenU[u] + STUDIO.greenV[v], STUDIO.redV[v]};
}
[[gnu::always_inline]] inline StudioChroma studio_chroma_16(int32_t u, int32_t v) {
    // The 8-bit formula with offsets 256 times larger (chroma 32768, luma 4096) and the same
    // rounding of 511: 72580609 = 2066 x 32768 + 1192 x 4096 - 511. Even for samples of 65535 the
    // sums stay well inside 32 bits.
    return {2066 * u - 72580609, -401 * u - 832 * v + 35521023, 1634 * v - 58424833};
}
[[gnu::always_inline]] inline void studio_pixel_8(int32_t y, const StudioChroma& c, uint8_t* out) {
    const int32_t yy = STUDIO.y[y];
    out[0] = clamp8((yy + c.blue) >> 10);
    out[1] = clamp8((yy + c.green) >> 10);
    out[2] = clamp8((yy + c.red) >> 10);
}
[[gnu::always_inline]] inline void studio_pixel_16(int32_t y, const StudioChroma& c, uint16_t* out) {
    const int32_t yy = 1192 * y;
    out[0] = clamp16((yy + c.blue) >> 10);
    out[1] = clamp16((yy + c.green) >> 10);
    out[2] = clamp16((yy + c.red) >> 10);
}

// Full range: the terms of a chroma pair, then one pixel from its Y.
struct FullChroma {
    // Whole output steps, not 1/1024 units, so these terms can't be swapped with the studio ones.
    int32_t blue, green, red;
};
[[gnu::always_inline]] inline FullChroma full_chroma(int32_t u, int32_t v) {
    // Thousandths with 500 added for rounding: 226316 = 1772 x 128 - 500. The division truncates
    // toward zero, so the result is not symmetric: u 129 gives 2272 / 1000 = 2, u 127 gives -1272
    // / 1000 = -1. A shift or floor division would change the colours.
    return {(1772 * u - 226316) / 1000, (-344 * u - 714 * v + 135924) / 1000, (1402 * v - 178956) / 1000};
}
[[gnu::always_inline]] inline void full_pixel(int32_t y, const FullChroma& c, uint8_t* out) {
    out[0] = clamp8(y + c.blue);
    out[1] = clamp8(y + c.green);
    out[2] = clamp8(y + c.red);
}

template <typename T, StudioChroma (*Chroma)(int32_t, int32_t), void (*Pixel)(int32_t, const StudioChroma&, T*)>
void planar_pairs(const T* y, const T* u, const T* v, T* out, int32_t width) {
    int32_t x = 0;
    for (; x + 1 < width; x += 2, out += 6) {
        const StudioChroma c = Chroma(u[x >> 1], v[x >> 1]);
        Pixel(y[x], c, out);
        Pixel(y[x + 1], c, out + 3);
    }
    // An odd width leaves one pixel with a chroma sample of its own: at width 5, pixel 4 reads
    // sample 2, which exists because the chroma width is rounded up to 3.
    if (x < width) Pixel(y[x], Chroma(u[x >> 1], v[x >> 1]), out);
}

template <typename T, StudioChroma (*Chroma)(int32_t, int32_t), void (*Pixel)(int32_t, const StudioChroma&, T*)>
void planar_full(const T* y, const T* u, const T* v, T* out, int32_t width) {
    for (int32_t x = 0; x < width; ++x, out += 3) Pixel(y[x], Chroma(u[x], v[x]), out);
}

// Samples in one row of one chroma plane. Halves round up to cover an odd last column; quarters
// divide exactly because the format table demands multiples of 16.
uint32_t chroma_width(Layout layout, uint32_t width) {
    switch (layout) {
        case PLANAR_420:
        case PLANAR_422:
            return (width + 1) / 2;
        case PLANAR_410:
            return width / 4;
        default:
            return width;
    }
}
uint32_t chroma_rows(Layout layout, uint32_t height) {
    switch (layout) {
        case PLANAR_420:
            return (height + 1) / 2;
        case PLANAR_410:
            return height / 4;
        default:
            return height;
    }
}
// Must stay below chroma_rows for every bitmap row: at 4:2:0 and height 5, rows 0 to 4 use chroma
// rows 0, 0, 1, 1, 2 of 3.
uint32_t chroma_row_of(Layout layout, uint32_t row) {
    switch (layout) {
        case PLANAR_420:
            return row / 2;
        case PLANAR_410:
            return row / 4;
        default:
            return row;
    }
}

// Bytes of one packed row.
uint64_t packed_row_bytes(Layout layout, uint32_t width) {
    switch (layout) {
        case PACKED_Y211:
            // Four bytes carry four pixels here, 12 bytes carry eight in the next case, and four
            // bytes carry two in the default.
            return width;
        case PACKED_Y41P:
            return (uint64_t)width * 3 / 2;
        default:
            return (uint64_t)width * 2;
    }
}

bool is_planar(Layout layout) {
    // Relies on the enum order: planar layouts come first and PLANAR_410 is the last of them.
    return layout <= PLANAR_410;
}

void planar_row(Layout layout, bool wide, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                int32_t width) {
    // Wide rows are 4:2:0, 4:2:2 or 4:4:4 only, since no 4:1:0 format accepts 48 bits. 4:2:0
    // shares the 4:2:2 converters: its vertical subsampling is already settled by the caller's
    // choice of chroma row.
    if (wide) {
        const uint16_t *y16 = (const uint16_t*)y, *u16 = (const uint16_t*)u, *v16 = (const uint16_t*)v;
        if (layout == PLANAR_444)
            planar444_row_16(y16, u16, v16, (uint16_t*)out, width);
        else
            planar422_row_16(y16, u16, v16, (uint16_t*)out, width);
    } else if (layout == PLANAR_444) {
        planar444_row_8(y, u, v, out, width);
    } else if (layout == PLANAR_410) {
        planar410_row_8(y, u, v, out, width);
    } else {
        planar422_row_8(y, u, v, out, width);
    }
}

void packed_row(Layout layout, const uint8_t* row, uint8_t* out, int32_t width) {
    switch (layout) {
        case PACKED_YUY2:
            yuy2_row(row, out, width);
            break;
        case PACKED_UYVY:
            // The four numbers are byte positions inside a group: first luma, second luma, U, V.
            packed422_row(row, out, width, 1, 3, 0, 2);
            break;
        case PACKED_YVYU:
            packed422_row(row, out, width, 0, 2, 3, 1);
            break;
        case PACKED_Y211:
            y211_row(row, out, width);
            break;
        default:
            y41p_row(row, out, width);
            break;
    }
}

}  // namespace

int is_yuv_dib_code(uint32_t compression) {
    return find_format(compression) != nullptr;
}

int check_yuv_dib(uint32_t compression, uint32_t bitCount, int32_t width, int32_t height) {
    const Format* f = find_format(compression);
    if (!f || width < 1 || height < 1) return KERNEL_ERROR_INVALID_PARAMETER;
    bool bitsOk = false;
    // Zero is filler in the list, so a header bit count of 0 must not match it.
    for (uint8_t b : f->bitCounts) bitsOk |= b != 0 && b == bitCount;
    // The order decides the error code. For Y211, width 5 fails the multiple of 2 here, while
    // width 6 passes and is refused by the group test below.
    if (!bitsOk || width % f->widthStep || height % f->heightStep) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    // Groups of more than two pixels would leave the last pixels of a row unwritten.
    if (width % f->group) return KERNEL_ERROR_INVALID_PARAMETER;
    return KERNEL_SUCCESS;
}

// Assumes an accepted bit count; nothing is validated here.
int32_t yuv_dib_output_depth(uint32_t bitCount) {
    return bitCount == 48 ? 48 : 24;
}

// Returns 0 for whatever the check refuses, so 0 means no valid frame. Example: 5 x 3 I420 at 12
// bits takes 15 + 2 x 3 x 2 = 27 bytes, and 54 at 48 bits.
uint64_t yuv_dib_frame_bytes(uint32_t compression, uint32_t bitCount, int32_t width, int32_t height) {
    if (check_yuv_dib(compression, bitCount, width, height) != KERNEL_SUCCESS) return 0;
    const Format* f = find_format(compression);
    const uint64_t w = (uint32_t)width, h = (uint32_t)height;
    if (!is_planar(f->layout)) return packed_row_bytes(f->layout, (uint32_t)width) * h;
    const uint64_t s = bitCount == 48 ? 2 : 1;
    return s * (w * h + 2 * (uint64_t)chroma_width(f->layout, (uint32_t)width) * chroma_rows(f->layout, (uint32_t)height));
}

// The bitmap must already have its Width and Height. No frame length is passed, so the caller must
// supply at least yuv_dib_frame_bytes bytes, and a row buffer with room for three samples a pixel
// (two bytes each at 48 bits).
int decode_yuv_dib(BitmapHandle* bitmap, uint32_t compression, uint32_t bitCount, const uint8_t* frame,
                   uint8_t* rowBuffer) {
    if (!bitmap || !frame || !rowBuffer) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t width = bitmap->Width, height = bitmap->Height;
    // Every refusal becomes the invalid parameter code here, even one the check reports as not
    // supported.
    if (check_yuv_dib(compression, bitCount, width, height) != KERNEL_SUCCESS) return KERNEL_ERROR_INVALID_PARAMETER;
    const Format* f = find_format(compression);
    const bool wide = bitCount == 48;
    const uint32_t s = wide ? 2 : 1;
    const size_t lumaRow = (size_t)width * s, chromaRow = (size_t)chroma_width(f->layout, (uint32_t)width) * s;
    // Planes follow each other without row padding. The two chroma planes are equal in size, so
    // the V-first codes only swap the pointers. Packed layouts ignore them.
    const uint8_t* firstChroma = frame + lumaRow * (uint32_t)height;
    const uint8_t* secondChroma = firstChroma + chromaRow * chroma_rows(f->layout, (uint32_t)height);
    const uint8_t* uPlane = f->vFirst ? secondChroma : firstChroma;
    const uint8_t* vPlane = f->vFirst ? firstChroma : secondChroma;
    const size_t packedRow = (size_t)packed_row_bytes(f->layout, (uint32_t)width);
    for (int32_t r = 0; r < height; ++r) {
        if (is_planar(f->layout)) {
            const size_t c = chroma_row_of(f->layout, (uint32_t)r) * chromaRow;
            planar_row(f->layout, wide, frame + lumaRow * r, uPlane + c, vPlane + c, rowBuffer, width);
        } else {
            packed_row(f->layout, frame + packedRow * r, rowBuffer, width);
        }
        const int written = V_PutBitmapRow(bitmap, rowBuffer, r, bitmap->BytesPerLine);
        // Stops at the first failed row; rows stored before it stay in the bitmap.
        if (written < 0) return written;
    }
    return KERNEL_SUCCESS;
}

void yuv_to_bgr_pixel(int32_t y, int32_t u, int32_t v, uint8_t* out) {
    studio_pixel_8(y, studio_chroma_8(u, v), out);
}

void planar422_row_8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t width) {
    planar_pairs<uint8_t, studio_chroma_8, studio_pixel_8>(y, u, v, out, width);
}
void planar422_row_16(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint16_t* out, int32_t width) {
    planar_pairs<uint16_t, studio_chroma_16, studio_pixel_16>(y, u, v, out, width);
}
void planar444_row_8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t width) {
    planar_full<uint8_t, studio_chroma_8, studio_pixel_8>(y, u, v, out, width);
}
void planar444_row_16(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint16_t* out, int32_t width) {
    planar_full<uint16_t, studio_chroma_16, studio_pixel_16>(y, u, v, out, width);
}

void planar410_row_8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t width) {
    for (int32_t x = 0; x < width; ++x, out += 3) studio_pixel_8(y[x], studio_chroma_8(u[x >> 2], v[x >> 2]), out);
}

// Writes whole pairs only, so an odd last pixel would be left untouched; the width check keeps
// such widths out of the decoder.
void packed422_row(const uint8_t* row, uint8_t* out, int32_t width, int y0, int y1, int u, int v) {
    for (int32_t x = 0; x + 1 < width; x += 2, row += 4, out += 6) {
        const StudioChroma c = studio_chroma_8(row[u], row[v]);
        studio_pixel_8(row[y0], c, out);
        studio_pixel_8(row[y1], c, out + 3);
    }
}

void yuy2_row(const uint8_t* row, uint8_t* out, int32_t width) {
    for (int32_t x = 0; x + 1 < width; x += 2, row += 4, out += 6) {
        // Byte order is Y0 U Y1 V. Routing this through packed422_row would decode it as studio
        // range and shift the colours.
        const FullChroma c = full_chroma(row[1], row[3]);
        full_pixel(row[0], c, out);
        full_pixel(row[2], c, out + 3);
    }
}

void y211_row(const uint8_t* row, uint8_t* out, int32_t width) {
    for (int32_t x = 0; x + 3 < width; x += 4, row += 4, out += 12) {
        const FullChroma c = full_chroma(row[1], row[3]);
        full_pixel(row[0], c, out);
        // Luma is halved horizontally too, so each of the two luma samples fills two neighbouring
        // pixels, and one chroma pair serves all four.
        full_pixel(row[0], c, out + 3);
        full_pixel(row[2], c, out + 6);
        full_pixel(row[2], c, out + 9);
    }
}

void y41p_row(const uint8_t* row, uint8_t* out, int32_t width) {
    // Positions of the eight luma samples: the first four alternate with the chroma bytes at 0, 2,
    // 4 and 6, the last four are consecutive. Pixels 0 to 3 take the first chroma pair, 4 to 7 the
    // second.
    static const uint8_t lumaAt[8] = {1, 3, 5, 7, 8, 9, 10, 11};
    for (int32_t x = 0; x + 7 < width; x += 8, row += 12, out += 24) {
        const FullChroma first = full_chroma(row[0], row[2]), second = full_chroma(row[4], row[6]);
        for (int k = 0; k < 8; ++k) full_pixel(row[lumaAt[k]], k < 4 ? first : second, out + 3 * k);
    }
}
