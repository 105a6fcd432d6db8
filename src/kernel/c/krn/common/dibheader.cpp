// DIB header checks, colour-table and bits location, new headers, and rectangles.
#include "src/kernel/c/krn/common/dibheader.h"
#include <string.h>
#include "src/kernel/c/krn/common/yuvdib.h"

namespace {

// Writes through memcpy, so the offset needs no alignment. init_dib_header uses it for the words
// that lie past the end of BITMAPINFOHEADER.
void write_u32(void* p, uint32_t offset, uint32_t v) {
    memcpy((uint8_t*)p + offset, &v, 4);
}

// Entries of a colour table that the depth indexes (0 when it has none by default).
int32_t default_table_entries(uint32_t bits) {
    switch (bits) {
        case 1:
            return 2;
        case 4:
            return 16;
        case 8:
            return 256;
        default:
            return 0;
    }
}

// A header of 13 to 39 bytes would have its bit count, compression and colour
// count read from beyond its end: the 40-byte form's fields do not fit it.
bool short_info_header(uint32_t size) {
    return size > DIB_CORE_HEADER_BYTES && size < DIB_INFO_HEADER_BYTES;
}

// The sizes whose fields are read: the core header, and 40 to 2000 bytes.
bool readable_header_size(uint32_t size) {
    return size == DIB_CORE_HEADER_BYTES || (size >= DIB_INFO_HEADER_BYTES && size <= DIB_MAX_HEADER_BYTES);
}

}  // namespace

uint32_t dib_header_size(const void* header) {
    return read_u32(header, 0);
}

// The core form stores width and height as 16-bit fields, so its bit count comes four bytes
// earlier than in the forms with 32-bit sizes.
uint32_t dib_bit_count(const void* header) {
    return read_u16(header, dib_header_size(header) == DIB_CORE_HEADER_BYTES ? 10 : 14);
}

// Offset 16 lies past the end of a 12-byte core header, so that form gets a constant instead of a
// read.
uint32_t dib_compression(const void* header) {
    return dib_header_size(header) == DIB_CORE_HEADER_BYTES ? BI_RGB : read_u32(header, 16);
}

int32_t dib_colors_used(const void* header) {
    const uint32_t size = dib_header_size(header);
    // Must come before the bit count is read. Only sizes 13 to 39 are refused here;
    // dib_bits_pointer and is_valid_dib_header test the whole range before they call.
    if (short_info_header(size)) return KERNEL_ERROR_INVALID_DIB;
    const uint32_t bits = dib_bit_count(header);
    if (size == DIB_CORE_HEADER_BYTES) {
        // The core format defines 1, 4, 8 and 24 bits only.
        if (bits == 24) return 0;
        const int32_t n = default_table_entries(bits);
        return n ? n : KERNEL_ERROR_INVALID_DIB;
    }
    // YUV frames carry no colour table, whatever their bit count (Y211 has 8).
    if (is_yuv_dib_code(dib_compression(header))) return 0;
    const uint32_t used = read_u32(header, 32);
    if (used) {
        // The cap keeps the shift defined at 32 bits and bounds the table: at most 2^24 entries of
        // 4 bytes, which still fits int32_t. At 8 bits a count of 256 passes and 257 is invalid.
        const uint32_t tableBits = bits < DIB_MAX_TABLE_BITS ? bits : DIB_MAX_TABLE_BITS;
        return used <= (1u << tableBits) ? (int32_t)used : KERNEL_ERROR_INVALID_DIB;
    }
    if ((bits == 16 || bits == 32) && read_u32(header, 16) == BI_BITFIELDS)
        return size <= DIB_INFO_HEADER_BYTES ? 3 : 0;  // longer headers hold the masks themselves
    return default_table_entries(bits);
}

int32_t dib_palette_bytes(const void* header) {
    const int32_t n = dib_colors_used(header);
    // The error code has to leave before the multiplication, or callers would get a scaled number
    // instead of -1491. For 256 entries the result is 768 bytes after a core header and 1024 after
    // others.
    if (n < 0) return n;
    return n * (dib_header_size(header) == DIB_CORE_HEADER_BYTES ? 3 : 4);
}

uint8_t* dib_bits_pointer(const void* header) {
    const uint32_t size = dib_header_size(header);
    if (!readable_header_size(size)) return nullptr;
    const int32_t table = dib_palette_bytes(header);
    if (table < 0) return nullptr;
    // For a 40-byte header at 8 bits with a colour count of 0, this is 40 + 1024 = 1064 bytes in.
    // Whether the block reaches that far is not checked here.
    return (uint8_t*)header + size + table;
}

int is_valid_dib_header(const void* header) {
    if (!header) return 0;
    const uint32_t size = dib_header_size(header);
    // Nothing past the first 12 bytes is read before the size is known to hold it.
    if (!readable_header_size(size)) return 0;
    if (size == DIB_CORE_HEADER_BYTES) {
        if (read_u16(header, 4) == 0 || read_u16(header, 6) == 0) return 0;
    } else if (size == DIB_INFO_HEADER_BYTES) {
        const int32_t width = (int32_t)read_u32(header, 4);
        // Held in 64 bits so that negating the lowest 32-bit height cannot overflow; its
        // magnitude, 0x80000000, is then refused by the limit.
        const int64_t height = (int32_t)read_u32(header, 8);
        if (width < 1 || width >= 0x70000000) return 0;
        if (height == 0 || (height < 0 ? -height : height) >= 0x70000000) return 0;
    } else {
        // Later header versions: a top-down (negative) height fails here.
        const uint32_t width = read_u32(header, 4), height = read_u32(header, 8);
        if (width == 0 || width >= 0x70000000u) return 0;
        if (height == 0 || height > 0x70000000u) return 0;
    }
    return dib_colors_used(header) >= 0;
}

uint64_t dib_row_bytes(uint32_t width, uint32_t bitsPerPixel) {
    // Adding 31 bits and clearing the low two bits of the byte count rounds up to 4 bytes. Width 5
    // at 24 bits: 120 + 31 = 151, / 8 = 18, masked to 16 for 15 bytes of pixels.
    return (((uint64_t)width * bitsPerPixel + 31) / 8) & ~(uint64_t)3;
}

uint64_t dib_image_size(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    return dib_row_bytes(width, bitsPerPixel) * height;
}

uint32_t dib_block_size(uint32_t headerBytes, uint32_t tableBytes, int32_t width, int32_t height,
                        uint32_t bitsPerPixel) {
    // A negative value would turn into a huge unsigned one below, so a top-down DIB must be passed
    // by the magnitude of its height.
    if (width < 0 || height < 0) return 0;
    const uint64_t total = (uint64_t)headerBytes + tableBytes + dib_image_size(width, height, bitsPerPixel);
    return total <= 0xFFFFFFFFull ? (uint32_t)total : 0;
}

uint32_t init_dib_header(BITMAPINFOHEADER* header, int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (!header || width < 0) return 0;
    uint32_t bits = (uint32_t)bitsPerPixel;
    uint32_t compression = BI_RGB;
    uint32_t masks[3] = {0, 0, 0};
    // Zero and negative depths also become 1. Depth 3 becomes 4 and 5 becomes 8, while 12 or 24
    // matches no branch and stays as given.
    if (bitsPerPixel <= 1)
        bits = 1;
    else if (bitsPerPixel <= 4)
        bits = 4;
    else if (bitsPerPixel <= 8)
        bits = 8;
    else if (bitsPerPixel == 16) {
        compression = BI_BITFIELDS;
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (bitsPerPixel == 32) {
        compression = BI_BITFIELDS;
        // Red is in the lowest byte, the layout that analyse_bitfields reports as ORDER_RGB
        // without rewriting pixels.
        masks[0] = 0x000000FF;
        masks[1] = 0x0000FF00;
        masks[2] = 0x00FF0000;
    }
    // Negating as unsigned is defined even for the lowest int32_t, which gives 2147483648 rows.
    const uint32_t rows = height < 0 ? 0u - (uint32_t)height : (uint32_t)height;
    const uint64_t image = dib_image_size((uint32_t)width, rows, bits);
    // Tested before the first write, so a failure leaves the caller's header as it was.
    if (image > 0xFFFFFFFFull) return 0;

    // Clears just the 40-byte structure. The colour count stays 0, so dib_colors_used falls back
    // to the depth's default or to the three masks.
    memset(header, 0, sizeof *header);
    header->biSize = DIB_INFO_HEADER_BYTES;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = (WORD)bits;
    header->biCompression = compression;
    header->biSizeImage = (DWORD)image;
    if (compression == BI_BITFIELDS) {
        for (int i = 0; i < 3; ++i) write_u32(header, DIB_INFO_HEADER_BYTES + 4 * i, masks[i]);
        // This word ends at byte 56, so the caller's buffer must be larger than the structure.
        // dib_bits_pointer counts only the three masks and places the pixel bits at byte 52, on
        // this word.
        write_u32(header, DIB_INFO_HEADER_BYTES + 12, 0);
    }
    return bits;
}

int32_t set_rect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (rect) {
        rect->left = left;
        rect->top = top;
        rect->right = right;
        rect->bottom = bottom;
    }
    return bottom;
}

int is_rect_empty(const RECT* rect) {
    return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

int intersect_rect(RECT* destination, const RECT* a, const RECT* b) {
    if (!a || !b || !destination) return 0;
    // Built in a local so that the destination may be the same rectangle as a or b. Spans 0 to 10
    // and 20 to 30 give left 20 and right 10, stored inverted, which counts as empty.
    RECT r;
    r.left = a->left > b->left ? a->left : b->left;
    r.top = a->top > b->top ? a->top : b->top;
    r.right = a->right < b->right ? a->right : b->right;
    r.bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
    *destination = r;
    return !is_rect_empty(&r);
}

int union_rect(RECT* destination, const RECT* a, const RECT* b) {
    if (!a || !b || !destination) return 0;
    RECT r;
    // An empty rectangle's coordinates are ignored, otherwise one at 0,0 would stretch the box to
    // the origin. When both are empty, b is copied and the result is 0.
    if (is_rect_empty(a)) {
        r = *b;
    } else if (is_rect_empty(b)) {
        r = *a;
    } else {
        r.left = a->left < b->left ? a->left : b->left;
        r.top = a->top < b->top ? a->top : b->top;
        r.right = a->right > b->right ? a->right : b->right;
        r.bottom = a->bottom > b->bottom ? a->bottom : b->bottom;
    }
    *destination = r;
    return !is_rect_empty(&r);
}

int offset_rect(RECT* rect, int32_t dx, int32_t dy) {
    if (!rect) return 0;
    // Wrapping adds, as the platform's OffsetRect does.
    rect->left = (LONG)((uint32_t)rect->left + (uint32_t)dx);
    rect->right = (LONG)((uint32_t)rect->right + (uint32_t)dx);
    rect->top = (LONG)((uint32_t)rect->top + (uint32_t)dy);
    rect->bottom = (LONG)((uint32_t)rect->bottom + (uint32_t)dy);
    return 1;
}

// Tries the full height first and falls back to the full width if that is too wide. A 100 x 100
// rectangle at 4:3 would need width 133, so it becomes 100 x 75; a 200 x 90 one becomes 120 x 90.
// Both units must be nonzero, since each can be a divisor.
int32_t fit_rect_to_aspect(RECT* rect, int32_t widthUnits, int32_t heightUnits) {
    if (!rect) return 0;
    int32_t h = rect->bottom - rect->top;
    // A rectangle with bottom above top is measured by its magnitude, and the new bottom is then
    // placed below top.
    if (h < 0) h = -h;
    int32_t width = MulDiv(h, widthUnits, heightUnits);
    if (width > rect->right - rect->left) {
        width = rect->right - rect->left;
        h = MulDiv(width, heightUnits, widthUnits);
    }
    rect->right = rect->left + width;
    rect->bottom = rect->top + h;
    return rect->right;
}
