// DIB reading: packed DIBs by pointer, in memory of a known size or in global
// blocks, decoded into bitmaps or adopted as their data.
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/dib.h"
#include "src/kernel/c/krn/common/fill.h"
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/yuvdib.h"

namespace {

const uint64_t EXTENT_UNKNOWN = ~0ull;

bool is_jpeg_code(uint32_t c) {
    return c == dib_fourcc('d', 'm', 'b', '1') || c == dib_fourcc('M', 'J', 'P', 'G') || c == dib_fourcc('J', 'P', 'E', 'G');
}

// The fields of a header that passed is_valid_dib_header.
struct DibInfo {
    uint32_t headerSize, bitCount, compression, planes;
    int32_t width;
    uint32_t rows;
    bool topDown;
    int32_t xPpm, yPpm;     // 0: none given
    uint32_t colors;        // colour-table entries (masks of a 40-byte header count as 3)
    uint32_t tableBytes;
    uint32_t imageSizeField;
};

DibInfo parse_header(const void* h) {
    DibInfo d{};
    d.headerSize = dib_header_size(h);
    d.bitCount = dib_bit_count(h);
    d.compression = dib_compression(h);
    if (d.headerSize == DIB_CORE_HEADER_BYTES) {
        d.width = read_u16(h, 4);
        d.rows = read_u16(h, 6);
        d.planes = read_u16(h, 8);
    } else {
        d.width = (int32_t)read_u32(h, 4);
        const int32_t height = (int32_t)read_u32(h, 8);
        d.topDown = height < 0;
        d.rows = d.topDown ? 0u - (uint32_t)height : (uint32_t)height;
        d.planes = read_u16(h, 12);
        d.xPpm = (int32_t)read_u32(h, 24);
        d.yPpm = (int32_t)read_u32(h, 28);
        d.imageSizeField = read_u32(h, 20);
    }
    d.colors = (uint32_t)dib_colors_used(h);
    d.tableBytes = (uint32_t)dib_palette_bytes(h);
    return d;
}

bool has_bitfields(const DibInfo& d) {
    return d.compression == BI_BITFIELDS && (d.bitCount == 16 || d.bitCount == 32);
}

// Whether the whole DIB lies within extent bytes from the header's start, as far
// as its kind is read: 1 or -1491.
int check_extent(const void* header, uint64_t extent) {
    if (extent == EXTENT_UNKNOWN) return KERNEL_SUCCESS;
    const DibInfo d = parse_header(header);
    const uint64_t bits = (uint64_t)d.headerSize + d.tableBytes;
    if (bits > extent) return KERNEL_ERROR_INVALID_DIB;
    const uint64_t left = extent - bits;
    if (d.compression == BI_RGB || d.compression == BI_BITFIELDS) {
        // The masks of a longer header lie at offset 40 inside it.
        if (has_bitfields(d) && d.headerSize != DIB_INFO_HEADER_BYTES && d.headerSize < DIB_INFO_HEADER_BYTES + 12)
            return KERNEL_ERROR_INVALID_DIB;
        return dib_image_size(d.width, d.rows, d.bitCount) <= left ? KERNEL_SUCCESS : KERNEL_ERROR_INVALID_DIB;
    }
    if (is_yuv_dib_code(d.compression))
        return yuv_dib_frame_bytes(d.compression, d.bitCount, d.width, d.rows) <= left ? KERNEL_SUCCESS
                                                                                      : KERNEL_ERROR_INVALID_DIB;
    return KERNEL_SUCCESS;  // run-length data is read within the extent; others are not read
}

// Screen figures under the display's device context; 0 when it cannot be had.
int32_t device_value(int index, int numerator = 0, int denominator = 0) {
    HDC dc = guarded_GetDC(nullptr);
    if (!dc) return 0;
    int32_t v = display_device_caps(dc, index);
    if (numerator) {
        const int32_t size = display_device_caps(dc, denominator);
        v = size ? MulDiv(v, 1000, size) : 0;
    }
    guarded_ReleaseDC(dc);
    return v;
}

// Bit-field channels.
struct Channel {
    int32_t shift;
    uint32_t max;  // 0: the mask selects nothing, the channel is 0
};
Channel channel_of(uint32_t mask, int32_t target) {
    if (!mask) return {0, 0};
    const int32_t high = mask_highest_bit(mask), low = mask_lowest_bit(mask);
    int32_t w = high - low + 1;
    if (w > target) w = target;
    return {high - w + 1, (1u << w) - 1};
}
inline uint32_t channel_value(uint32_t pixel, const Channel& c, uint32_t top) {
    if (!c.max) return 0;
    const uint32_t v = (pixel >> c.shift) & c.max;
    return c.max < top ? v * top / c.max : v;
}

// The layouts of bit-field data: kept as stored (with the Order they give) or rewritten.
struct Bitfields {
    bool rewrite;
    int32_t order;
    Channel red, green, blue;
};
Bitfields analyse_bitfields(const uint8_t* masks, uint32_t bitCount) {
    const uint32_t r = read_u32(masks, 0), g = read_u32(masks, 4), b = read_u32(masks, 8);
    Bitfields f{false, ORDER_BGR, {}, {}, {}};
    if (bitCount == 16) {
        if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) return f;
        if (r == 0xF800 && g == 0x07E0 && b == 0x001F) return f.order = ORDER_565, f;
    } else {
        if (r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF) return f;
        if (r == 0x000000FF && g == 0x0000FF00 && b == 0x00FF0000) return f.order = ORDER_RGB, f;
    }
    const int32_t target = bitCount == 16 ? 5 : 8;
    f.rewrite = true;
    f.red = channel_of(r, target);
    f.green = channel_of(g, target);
    f.blue = channel_of(b, target);
    return f;
}
// Rewrites pixels of other masks as 5-5-5 (16 bits) or blue, green, red, 0 (32 bits).
void rewrite_bitfield_pixels(const Bitfields& f, uint32_t bitCount, const uint8_t* in, uint8_t* out, uint32_t n) {
    if (bitCount == 16) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t p = read_u16(in, 2 * i);
            const uint16_t v = (uint16_t)(channel_value(p, f.red, 31) << 10 | channel_value(p, f.green, 31) << 5 |
                                          channel_value(p, f.blue, 31));
            memcpy(out + 2 * i, &v, 2);
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t p = read_u32(in, 4 * i);
            out[4 * i] = (uint8_t)channel_value(p, f.blue, 255);
            out[4 * i + 1] = (uint8_t)channel_value(p, f.green, 255);
            out[4 * i + 2] = (uint8_t)channel_value(p, f.red, 255);
            out[4 * i + 3] = 0;
        }
    }
}

// ---- run-length decoding ----
//
// The row buffer is cleared once; a row's codes record the bytes they touch,
// and only those are stored and cleared again. The work is bounded by the data,
// not by the size the header claims: a short stream may describe a large page.

struct RleDecoder {
    const uint8_t *start, *at, *end;
    bool endOfBitmap = false;
    uint32_t column = 0;    // where the next row starts (after a delta)
    uint32_t skipRows = 0;  // rows a delta leaves empty
    uint32_t first = 0, last = 0;  // the bytes of the current row written, [first, last)
    uint8_t Next() { return at < end ? *at++ : 0; }
    bool Exhausted() const { return endOfBitmap || at >= end; }
};

void put_rle_pixel(RleDecoder* d, uint8_t* row, uint32_t n, uint32_t bits, uint32_t x, uint32_t value) {
    const uint32_t at = bits == 8 ? x : x / 2;
    if (at >= n) return;
    if (bits == 8)
        row[at] = (uint8_t)value;
    else
        row[at] = (uint8_t)(x & 1 ? (row[at] & 0xF0) | (value & 0x0F) : (row[at] & 0x0F) | (value << 4));
    if (d->first == d->last) {
        d->first = at;
        d->last = at + 1;
    } else {
        if (at < d->first) d->first = at;
        if (at >= d->last) d->last = at + 1;
    }
}

// One row of n bytes into a buffer that is all zero; pixels past the row are
// dropped. The bytes written are [d->first, d->last).
void decode_rle_row(RleDecoder* d, uint8_t* row, uint32_t n, uint32_t bits) {
    d->first = d->last = 0;
    if (d->endOfBitmap) return;
    if (d->skipRows) {
        --d->skipRows;
        return;
    }
    uint32_t x = d->column;
    d->column = 0;
    // Each pair reads at least two bytes, so a row ends within the data (past
    // its end the bytes read as 0: an end of line).
    for (;;) {
        const uint32_t k = d->Next(), v = d->Next();
        if (k) {
            for (uint32_t i = 0; i < k; ++i, ++x)
                put_rle_pixel(d, row, n, bits, x, bits == 8 ? v : (i & 1 ? v & 0x0F : v >> 4));
            continue;
        }
        if (v == 0) return;
        if (v == 1) {
            d->endOfBitmap = true;
            return;
        }
        if (v == 2) {
            const uint32_t dx = d->Next(), dy = d->Next();
            x += dx;
            if (dy == 0) continue;
            d->column = x;
            d->skipRows = dy - 1;
            return;
        }
        uint32_t byte = 0;
        for (uint32_t i = 0; i < v; ++i, ++x) {
            if (bits == 8 || !(i & 1)) byte = d->Next();
            put_rle_pixel(d, row, n, bits, x, bits == 8 ? byte : (i & 1 ? byte & 0x0F : byte >> 4));
        }
        if ((d->at - d->start) & 1) d->Next();
    }
}

// Stores the bytes a row wrote and clears them in the buffer. A span that lies
// wholly in the row's padding starts at the last pixel's byte (a column inside
// the width), so the padding bytes are stored as a whole-row store would.
int put_rle_span(BitmapHandle* bitmap, uint8_t* row, int32_t r, const RleDecoder& d) {
    const uint32_t bits = (uint32_t)bitmap->BitsPerPixel;
    const uint32_t lastPixelByte = pixels_to_bytes(bitmap->BitsPerPixel, (uint32_t)bitmap->Width - 1);
    const uint32_t from = d.first < lastPixelByte ? d.first : lastPixelByte;
    const int written = V_PutBitmapRowCol(bitmap, row + from, (uint32_t)r, from * 8 / bits, d.last - from);
    memset(row + from, 0, d.last - from);
    return written;
}

// With everyRow each row of the bitmap is stored whole, the empty ones and
// those after the data's end included (the caller's bitmap may hold pixels
// already). Otherwise the bitmap is one just allocated (zero): only the bytes
// the codes write are stored, and decoding ends with the data or its
// end-of-bitmap code, leaving the rows after it unvisited.
int decode_rle_rows(BitmapHandle* bitmap, const uint8_t* data, uint64_t size, uint8_t* row, bool everyRow) {
    const uint64_t stride = dib_row_bytes(bitmap->Width, bitmap->BitsPerPixel);
    if (stride > 0xFFFFFFFFull) return -11;
    const uint32_t n = (uint32_t)stride;
    memset(row, 0, n);
    RleDecoder d{data, data, data + size};
    for (int32_t r = 0; r < bitmap->Height; ++r) {
        decode_rle_row(&d, row, n, bitmap->BitsPerPixel);
        int written = 0;
        if (everyRow) {
            written = V_PutBitmapRow(bitmap, row, r, bitmap->BytesPerLine);
            if (d.first != d.last) memset(row + d.first, 0, d.last - d.first);
        } else if (d.first != d.last) {
            written = put_rle_span(bitmap, row, r, d);
        }
        if (written < 0) return written;
        // Rows a pending delta skips and all after the data are empty.
        if (!everyRow && d.Exhausted()) break;
    }
    return KERNEL_SUCCESS;
}

bool accepted(const DibInfo& d) {
    switch (d.compression) {
        case BI_RGB:
            return true;
        case BI_BITFIELDS:
            return d.bitCount == 16 || d.bitCount == 32;
        case BI_RLE4:
            return d.bitCount == 4;
        case BI_RLE8:
            return d.bitCount == 8;
        default:
            return is_jpeg_code(d.compression);
    }
}

void widen_core_table(const uint8_t* table, uint32_t n, RGBQUAD* out) {
    for (uint32_t i = 0; i < n; ++i) out[i] = {table[3 * i], table[3 * i + 1], table[3 * i + 2], 0};
}

// The palette of a bitmap of at most 8 bits from the DIB's table.
int set_palette_from_table(BitmapHandle* bitmap, const void* header, const DibInfo& d) {
    if (bitmap->BitsPerPixel > 8 || !d.colors) return KERNEL_SUCCESS;
    const uint8_t* table = (const uint8_t*)header + d.headerSize;
    RGBQUAD entries[256];
    if (d.headerSize == DIB_CORE_HEADER_BYTES)
        widen_core_table(table, d.colors, entries);
    else
        memcpy(entries, table, (size_t)d.colors * 4);
    return set_bitmap_palette(bitmap, entries, d.colors);
}

// Fills the allocated, locked bitmap from the bits.
int fill_pixels(BitmapHandle* b, const void* header, const DibInfo& d, const uint8_t* bits, uint64_t extent,
                uint8_t* row, int32_t* order) {
    const uint32_t stride = b->BytesPerLine;
    if (is_yuv_dib_code(d.compression)) return decode_yuv_dib(b, d.compression, d.bitCount, bits, row);
    if (d.compression == BI_RLE4 || d.compression == BI_RLE8) {
        uint64_t size = d.imageSizeField;
        if (extent != EXTENT_UNKNOWN && (size == 0 || size > extent)) size = extent;
        if (size == 0) return KERNEL_ERROR_INVALID_DIB;  // no extent known: nothing bounds the data
        return decode_rle_rows(b, bits, size, row, false);
    }
    Bitfields f{false, ORDER_BGR, {}, {}, {}};
    if (d.compression == BI_BITFIELDS) {
        f = analyse_bitfields((const uint8_t*)header + DIB_INFO_HEADER_BYTES, d.bitCount);
        *order = f.order;
    }
    for (uint32_t r = 0; r < d.rows; ++r) {
        const uint8_t* in = bits + (size_t)r * stride;
        if (f.rewrite) {
            rewrite_bitfield_pixels(f, d.bitCount, in, row, stride / (d.bitCount / 8));
            in = row;
        }
        const int written = V_PutBitmapRow(b, in, (int32_t)r, stride);
        if (written < 0) return written;
    }
    if (d.compression == BI_RGB && d.bitCount == 32 && !has_nonzero_alpha(bits, (uint32_t)d.width * d.rows))
        return set_region_alpha_opaque(b);
    return KERNEL_SUCCESS;
}

int read_dib(BitmapHandle* b, uint32_t structSize, const void* header, const uint8_t* bits, uint64_t extent) {
    if (!b) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(structSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    b->StructSize = structSize;
    if (!header || !is_valid_dib_header(header)) return KERNEL_ERROR_INVALID_DIB;
    const DibInfo d = parse_header(header);
    const bool yuv = is_yuv_dib_code(d.compression);
    if (yuv) {
        const int check = check_yuv_dib(d.compression, d.bitCount, d.width, d.rows);
        if (check != KERNEL_SUCCESS) return check;
    } else if (!accepted(d)) {
        return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    }
    const int32_t xPpm = d.xPpm ? d.xPpm : device_value(HORZRES, 1000, HORZSIZE);
    const int32_t yPpm = d.yPpm ? d.yPpm : device_value(VERTRES, 1000, VERTSIZE);
    int result = V_InitBitmap(b, structSize, d.width, (int32_t)d.rows,
                              yuv ? yuv_dib_output_depth(d.bitCount) : (int32_t)d.bitCount);
    if (result != KERNEL_SUCCESS) return result;
    if (!bits) return KERNEL_SUCCESS;

    const bool jpeg = is_jpeg_code(d.compression);
    int32_t order = b->BitsPerPixel > 8 ? ORDER_BGR : ORDER_RGB;
    if (!jpeg) {
        // Zero-filled: decoders that write less than a whole row (YUV rows of 3 x
        // width bytes) leave the row's padding as it is here.
        uint8_t* row = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, b->BytesPerLine, 1, __FILE__);
        if (!row) return KERNEL_ERROR_NO_MEMORY;
        uint32_t request = BITMAP_MEMORY_CONVENTIONAL;
        get_default_memory_kind(&request);
        // A run-length page beyond the memory budget goes to one temporary
        // file, not to tiles: a short stream may claim a page of hundreds of
        // gigabytes, and tiles cost a file or a section each, made up front.
        const bool runLength = d.compression == BI_RLE4 || d.compression == BI_RLE8;
        if (runLength && request == BITMAP_MEMORY_CONVENTIONAL) request |= BITMAP_MEMORY_NO_TILES;
        result = V_AllocateBitmap(b, request);
        int taken = 0;
        if (result == KERNEL_SUCCESS) result = access_bitmap_checked(b, &taken);
        if (result == KERNEL_SUCCESS) result = set_palette_from_table(b, header, d);
        if (result == KERNEL_SUCCESS) result = fill_pixels(b, header, d, bits, extent, row, &order);
        result = release_bitmap_checked(b, taken, result);
        kernel_free(KERNEL_MEMORY_HEAP, row);
        if (result != KERNEL_SUCCESS) {
            // A bitmap the reader allocated but could not fill is not handed out.
            V_FreeBitmap(b);
            return result;
        }
    } else {
        result = KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    }
    b->XResolution = dib_ppm_to_dpi(xPpm);
    b->YResolution = dib_ppm_to_dpi(yPpm);
    // Decoded YUV frames are blue-first colour whatever the header's bit count says.
    b->Order = order;
    b->ViewPerspective = (d.topDown != (yuv || jpeg)) ? 1 : 4;
    return result;
}

// The bounded reader over a whole DIB of extent bytes (EXTENT_UNKNOWN: trusted).
int read_whole_dib(BitmapHandle* b, uint32_t structSize, const void* dib, uint64_t extent) {
    if (extent != EXTENT_UNKNOWN) {
        if (extent < 4) return KERNEL_ERROR_INVALID_DIB;
        const uint32_t size = dib_header_size(dib);
        if (size < DIB_CORE_HEADER_BYTES || size > extent) return KERNEL_ERROR_INVALID_DIB;
    }
    if (!is_valid_dib_header(dib)) return KERNEL_ERROR_INVALID_DIB;
    const int inside = check_extent(dib, extent);
    if (inside != KERNEL_SUCCESS) return inside;
    const uint8_t* bits = dib_bits_pointer(dib);
    const uint64_t left = extent == EXTENT_UNKNOWN ? EXTENT_UNKNOWN : extent - (uint64_t)(bits - (const uint8_t*)dib);
    int result = read_dib(b, structSize, dib, bits, left);
    // A header without a resolution takes the display's logical one.
    if (result == KERNEL_SUCCESS && parse_header(dib).xPpm == 0) {
        b->XResolution = device_value(LOGPIXELSX);
        b->YResolution = device_value(LOGPIXELSY);
    }
    return result;
}

// Adopts the locked DIB as the bitmap's data (step by step as the reader, but in place).
int adopt_dib(BitmapHandle* b, uint32_t structSize, HGLOBAL block, uint8_t* dib, const DibInfo& d, int keep) {
    const bool supported =
        d.planes == 1 && ((d.compression == BI_RGB && (d.bitCount == 1 || d.bitCount == 4 || d.bitCount == 8 ||
                                                       d.bitCount == 16 || d.bitCount == 24 || d.bitCount == 32)) ||
                          has_bitfields(d));
    if (!supported) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    int result = V_InitBitmap(b, structSize, d.width, (int32_t)d.rows, (int32_t)d.bitCount);
    if (result != KERNEL_SUCCESS) return result;
    const uint32_t offset = d.headerSize + d.tableBytes;
    int32_t order = d.bitCount > 8 ? ORDER_BGR : ORDER_RGB;
    if (has_bitfields(d)) {
        const Bitfields f = analyse_bitfields(dib + DIB_INFO_HEADER_BYTES, d.bitCount);
        order = f.order;
        if (f.rewrite)
            for (uint32_t r = 0; r < d.rows; ++r) {
                uint8_t* row = dib + offset + (size_t)r * b->BytesPerLine;
                rewrite_bitfield_pixels(f, d.bitCount, row, row, b->BytesPerLine / (d.bitCount / 8));
            }
    }
    const bool ownResolution = d.headerSize == DIB_INFO_HEADER_BYTES;
    const int32_t xPpm = ownResolution && d.xPpm ? d.xPpm : device_value(HORZRES, 1000, HORZSIZE);
    const int32_t yPpm = ownResolution && d.yPpm ? d.yPpm : device_value(VERTRES, 1000, VERTSIZE);
    result = create_paint_lut(b);
    if (result == KERNEL_SUCCESS) result = set_palette_from_table(b, dib, d);
    if (result == KERNEL_SUCCESS) result = attach_global_bitmap_data(b, block, offset, keep);
    if (result != KERNEL_SUCCESS) {
        free_bitmap_luts(b);
        free_bitmap_palette(b);
        return result;
    }
    b->ViewPerspective = d.topDown ? 1 : 4;
    b->Order = order;
    b->XResolution = dib_ppm_to_dpi(xPpm);
    b->YResolution = dib_ppm_to_dpi(yPpm);
    return KERNEL_SUCCESS;
}

}  // namespace

int32_t dib_ppm_to_dpi(int32_t ppm) {
    return (int32_t)(((int64_t)ppm * 254 + 5000) / 10000);
}
int32_t dib_dpi_to_ppm(int32_t dpi) {
    return (int32_t)(((int64_t)dpi * 10000 + 127) / 254);
}

int32_t mask_lowest_bit(uint32_t mask) {
    return mask ? __builtin_ctz(mask) : 0;
}
int32_t mask_highest_bit(uint32_t mask) {
    return mask ? 31 - __builtin_clz(mask) : 0;
}

int has_nonzero_alpha(const uint8_t* pixels, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (pixels[4 * i + 3]) return 1;
    return 0;
}

int read_dib_into_bitmap(BitmapHandle* bitmap, uint32_t structSize, const void* header, const uint8_t* bits) {
    return read_dib(bitmap, structSize, header, bits, EXTENT_UNKNOWN);
}

int convert_from_dib_bytes(BitmapHandle* bitmap, uint32_t structSize, const void* dib, uint64_t bytes) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!dib) return -2;
    return read_whole_dib(bitmap, structSize, dib, bytes);
}

int create_bitmap_from_dib(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib, const void* memory) {
    if (!dib && !memory) return -2;
    if (!dib) return read_whole_dib(bitmap, structSize, memory, EXTENT_UNKNOWN);
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    const void* locked = GlobalLock(dib);
    if (!locked) return KERNEL_ERROR_INVALID_PARAMETER;
    const int result = read_whole_dib(bitmap, structSize, locked, GlobalSize(dib));
    GlobalUnlock(dib);
    return result;
}

int V_ConvertFromDIB(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib) {
    return create_bitmap_from_dib(bitmap, structSize, dib, nullptr);
}
int V_ConvertFromDIBEx(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib) {
    return create_bitmap_from_dib(bitmap, structSize, dib, nullptr);
}
int V_ConvertFromDIBMemory(BitmapHandle* bitmap, uint32_t structSize, const void* dib) {
    return create_bitmap_from_dib(bitmap, structSize, nullptr, dib);
}

int attach_dib_handle(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib, int keep) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    bitmap->StructSize = structSize;
    if (!bitmap_struct_size_ok(structSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    uint8_t* locked = dib ? (uint8_t*)GlobalLock(dib) : nullptr;
    if (!locked) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint64_t extent = GlobalSize(dib);
    int result = KERNEL_ERROR_INVALID_DIB;
    if (extent >= DIB_CORE_HEADER_BYTES && dib_header_size(locked) <= extent && is_valid_dib_header(locked))
        result = check_extent(locked, extent);
    if (result != KERNEL_SUCCESS) {
        GlobalUnlock(dib);
        return result;
    }
    const DibInfo d = parse_header(locked);
    const bool decode = is_yuv_dib_code(d.compression) || is_jpeg_code(d.compression) || d.compression == BI_RLE8 ||
                        d.compression == BI_RLE4;
    if (decode || (keep && d.compression == BI_BITFIELDS)) {
        const uint8_t* bits = dib_bits_pointer(locked);
        result = read_dib(bitmap, structSize, locked, bits, extent - (uint64_t)(bits - locked));
        GlobalUnlock(dib);
        if (result == KERNEL_SUCCESS && decode && !keep) GlobalFree(dib);
        return result;
    }
    result = adopt_dib(bitmap, structSize, dib, locked, d, keep);
    GlobalUnlock(dib);
    return result;
}

int V_SetBitmapFromDIBHandle(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib) {
    if (!bitmap_struct_size_ok(structSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return attach_dib_handle(bitmap, structSize, dib, 0);
}
int V_ShareBitmapFromDIBHandle(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib) {
    if (!bitmap_struct_size_ok(structSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return attach_dib_handle(bitmap, structSize, dib, 1);
}

int read_rle_dib_rows(BitmapHandle* bitmap, const uint8_t* data, uint8_t* rowBuffer, uint32_t size) {
    if (!bitmap || !data || !rowBuffer || (bitmap->BitsPerPixel != 4 && bitmap->BitsPerPixel != 8))
        return KERNEL_ERROR_INVALID_PARAMETER;
    return decode_rle_rows(bitmap, data, size, rowBuffer, true);
}
