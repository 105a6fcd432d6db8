// DIB writing: a bitmap handed over as a packed DIB in a global block.
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/colorres.h"
#include "src/kernel/c/krn/common/dib.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/perspective.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

void write_u32(uint8_t* p, uint32_t offset, uint32_t v) {
    memcpy(p + offset, &v, 4);
}

const uint32_t LCS_SRGB = 0x73524742;

// The DIB depth a bitmap is written at.
int32_t output_depth(const BitmapHandle* b) {
    switch (b->BitsPerPixel) {
        case 2: case 3: return 4;
        case 5: case 6: case 7: return 8;
        case 12: return b->Order == ORDER_GRAY ? 24 : 12;
        case 16: return b->Order == ORDER_GRAY ? 24 : 16;
        case 48: return 24;
        case 64: return 32;
        default: return b->BitsPerPixel;
    }
}

uint32_t header_bytes(uint32_t version) {
    return version == DIB_HEADER_108 ? 108 : version == DIB_HEADER_124 ? 124 : 40;
}

// The colour-table entries of a palette depth: nColors (0 meaning all), at
// most 2^depth, since a table longer than the depth can index is no DIB and
// the bitmap's palette holds no more than 256 entries.
uint32_t table_colours(const BitmapHandle* b, int32_t depth) {
    const uint32_t entries = 1u << depth;
    return b->nColors == 0 || b->nColors > entries ? entries : b->nColors;
}

// The geometry of the DIB a bitmap becomes.
struct Layout {
    int32_t depth, width, height;
    uint32_t headerBytes, tableBytes, rowBytes, imageBytes, total;
    bool masks565;
};
bool plan(const BitmapHandle* b, uint32_t version, Layout* l) {
    l->depth = output_depth(b);
    const bool transposed = b->ViewPerspective >= 5 && b->ViewPerspective <= 8;
    l->width = transposed ? b->Height : b->Width;
    l->height = transposed ? b->Width : b->Height;
    l->headerBytes = header_bytes(version);
    l->masks565 = b->Order == ORDER_565 && l->depth == 16;
    // A 40-byte header carries the 5-6-5 masks after it; the longer ones hold them inside.
    l->tableBytes = l->depth <= 8 ? table_colours(b, l->depth) * 4 : (l->masks565 && l->headerBytes == 40 ? 12 : 0);
    const uint64_t row = dib_row_bytes((uint32_t)l->width, (uint32_t)l->depth);
    l->total = dib_block_size(l->headerBytes, l->tableBytes, l->width, l->height, (uint32_t)l->depth);
    if (!l->total || row > 0xFFFFFFFFu) return false;
    l->rowBytes = (uint32_t)row;
    l->imageBytes = l->total - l->headerBytes - l->tableBytes;
    return true;
}

// The header (and, for palette depths, the table) at the start of the block.
void write_header(uint8_t* dib, const BitmapHandle* b, const Layout& l, const RGBQUAD* table) {
    memset(dib, 0, l.headerBytes + l.tableBytes);
    write_u32(dib, 0, l.headerBytes);
    write_u32(dib, 4, (uint32_t)l.width);
    write_u32(dib, 8, (uint32_t)l.height);
    const uint16_t planes = 1, bits = (uint16_t)l.depth;
    memcpy(dib + 12, &planes, 2);
    memcpy(dib + 14, &bits, 2);
    write_u32(dib, 16, l.masks565 ? BI_BITFIELDS : BI_RGB);
    write_u32(dib, 20, l.imageBytes);
    write_u32(dib, 24, (uint32_t)dib_dpi_to_ppm(b->XResolution));
    write_u32(dib, 28, (uint32_t)dib_dpi_to_ppm(b->YResolution));
    // Masks are no colour table: GDI would read the pixels 12 bytes late.
    write_u32(dib, 32, l.depth <= 8 ? l.tableBytes / 4 : 0);
    if (l.masks565) {
        write_u32(dib, 40, 0xF800);
        write_u32(dib, 44, 0x07E0);
        write_u32(dib, 48, 0x001F);
    }
    if (l.headerBytes == 124) write_u32(dib, 56, LCS_SRGB);
    if (l.depth <= 8 && table) memcpy(dib + l.headerBytes, table, l.tableBytes);
}

// The bitmap's palette for a palette depth (its fixed one when it has none).
void local_table(const BitmapHandle* b, RGBQUAD* table) {
    memset(table, 0, 256 * sizeof(RGBQUAD));
    if (b->BitsPerPixel > 8) return;
    const RGBQUAD* source = b->pPalette ? b->pPalette : get_fixed_palette_table((uint32_t)b->BitsPerPixel);
    if (!source) return;
    const uint32_t n = table_colours(b, b->BitsPerPixel);
    memcpy(table, source, n * sizeof(RGBQUAD));
    for (uint32_t i = 0; i < n; ++i) table[i].rgbReserved = 0;
}

// Clears what follows the last pixel of a DIB row: the bits after it in its
// byte and the padding bytes, which would otherwise carry whatever the row
// buffer held (heap bytes, or a wider source row's own pixels).
void clear_row_padding(uint8_t* row, uint32_t width, uint32_t depth, uint32_t rowBytes) {
    const uint64_t pixelBits = (uint64_t)width * depth;
    const uint32_t used = (uint32_t)((pixelBits + 7) / 8);
    if (pixelBits % 8) row[used - 1] &= (uint8_t)(0xFF00 >> (pixelBits % 8));
    if (used < rowBytes) memset(row + used, 0, rowBytes - used);
}

// Copies or converts the bitmap's rows, bottom-up, into the DIB's bits. 1 or 0.
// Converted rows, and with copied the rows of a converted or re-oriented work
// copy, have what follows their last pixel cleared; a bitmap's own rows copied
// as they are keep their padding.
int write_rows(BitmapHandle* b, const Layout& l, uint8_t* bits, const RGBQUAD* table, bool copied) {
    const bool convert = l.depth != b->BitsPerPixel || (b->BitsPerPixel > 8 && b->Order != ORDER_BGR &&
                                                        b->Order != ORDER_565);
    const uint32_t bufferBytes = b->BytesPerLine > l.rowBytes ? b->BytesPerLine : l.rowBytes;
    uint8_t* row = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bufferBytes, 1, __FILE__);
    if (!row) return 0;
    int taken = 0;
    int ok = access_bitmap_checked(b, &taken) == KERNEL_SUCCESS;
    const bool grey = b->Order == ORDER_GRAY;
    for (int32_t i = 0; ok && i < l.height; ++i) {
        const int32_t stored = b->ViewPerspective == 4 ? i : l.height - 1 - i;
        ok = V_GetBitmapRow(b, row, stored, b->BytesPerLine) >= 0;
        if (ok && convert)
            ok = convert_row_buffer_for_dib(row, b->Width, b->BitsPerPixel, l.depth, b->Order,
                                            b->Order == ORDER_565 ? ORDER_565 : ORDER_BGR, grey ? b->pLUT : table,
                                            table, grey && bitmap_has_lut16_fields(b) ? b->pLUT16 : nullptr, 0,
                                            grey ? ROWCONV_SRC_GRAY | ROWCONV_SRC_WINDOW : 0, b->LowBit,
                                            b->HighBit) == KERNEL_SUCCESS;
        if (ok) {
            memcpy(bits + (size_t)i * l.rowBytes, row, l.rowBytes);
            if (convert || copied)
                clear_row_padding(bits + (size_t)i * l.rowBytes, (uint32_t)l.width, (uint32_t)l.depth, l.rowBytes);
        }
    }
    release_bitmap_checked(b, taken, KERNEL_SUCCESS);
    kernel_free(KERNEL_MEMORY_HEAP, row);
    return ok;
}

// The bitmap's own global block turned into the DIB: its pixels move behind
// the header and table. 1, or 0 with the bitmap as it was.
int reuse_own_block(BitmapHandle* b, const Layout& l, const RGBQUAD* table) {
    HGLOBAL block = b->hData;
    const uint32_t front = l.headerBytes + l.tableBytes;
    if (b->DataOffset < front) {
        HGLOBAL grown = dib_global_realloc(block, l.total);
        if (!grown) return 0;
        block = b->hData = grown;
    }
    uint8_t* base = (uint8_t*)GlobalLock(block);
    if (!base) return 0;
    memmove(base + front, base + b->DataOffset, l.imageBytes);
    write_header(base, b, l, table);
    GlobalUnlock(block);
    // The bitmap gives the block up: its final free leaves it to the DIB.
    b->Flags &= ~(BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY);
    free_bitmap_lut_buffers(b);
    return 1;
}

// The depth a bitmap is copied to before it is written without hand-over, and
// the colour-resolution flags of the copy (an optimised palette for packed
// depths, blue first above 8 bits); 0 when its rows are written as they are.
int32_t copy_depth(const BitmapHandle* b, uint32_t* flags) {
    const int32_t bpp = b->BitsPerPixel;
    *flags = bpp < 8 ? 2 : COLORRES_BLUE_FIRST;
    if (bpp == 2 || bpp == 3) return 4;
    if (bpp >= 5 && bpp <= 7) return 8;
    // 12-bit samples are grey whatever the order says.
    if (bpp == 12 || (bpp == 16 && b->Order == ORDER_GRAY) || bpp == 48) return 24;
    if (bpp == 64) return 32;
    if ((bpp == 16 || bpp == 24 || bpp == 32) && b->Order != ORDER_BGR) return bpp;
    return 0;
}

// The rows of a bitmap stored top-down or bottom-up written into a new DIB,
// in a global block (unlocked) or a zero-filled C-heap block, with the
// resolutions of `described`. Null on failure.
void* write_copy(BitmapHandle* rows, const BitmapHandle* described, uint32_t version, uint32_t* bytes, int global) {
    Layout l;
    if (!plan(rows, version, &l)) return nullptr;
    RGBQUAD table[256];
    local_table(rows, table);
    HGLOBAL block = global ? dib_global_alloc(l.total) : nullptr;
    uint8_t* dib = global ? (block ? (uint8_t*)GlobalLock(block) : nullptr)
                          : (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, l.total, 1, __FILE__);
    const int ok = dib && write_rows(rows, l, dib + l.headerBytes + l.tableBytes, table, rows != described);
    if (ok) write_header(dib, described, l, table);
    if (global) {
        if (dib) GlobalUnlock(block);
        if (ok) {
            if (bytes) *bytes = l.total;
            return block;
        }
        if (block) GlobalFree(block);
        return nullptr;
    }
    if (ok) {
        if (bytes) *bytes = l.total;
        return dib;
    }
    kernel_free(KERNEL_MEMORY_HEAP, dib);
    return nullptr;
}

// Rows stored top-down or bottom-up, which the writers copy as they are.
bool upright(const BitmapHandle* b) { return b->ViewPerspective == 1 || b->ViewPerspective == 4; }

// Stores the rows in perspective 4 in place: 1 or the change's status.
int store_bottom_up(BitmapHandle* b) { return change_view_perspective(nullptr, b, b->StructSize, 4, 0); }

}  // namespace

void* create_dib_from_bitmap(BitmapHandle* b, uint32_t version, uint32_t* bytes, int global) {
    if (!b || !(b->Flags & BITMAP_ALLOCATED) || !bitmap_struct_size_ok(b->StructSize)) return nullptr;
    uint32_t flags = 0;
    const int32_t depth = copy_depth(b, &flags);
    if (!depth && upright(b)) return write_copy(b, b, version, bytes, global);
    // The work bitmap, a converted or re-oriented copy, is freed on every path.
    BitmapHandle* work = (BitmapHandle*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(BitmapHandle), __FILE__);
    if (!work) return nullptr;
    bool ready;
    if (depth) {
        ready = V_SetBitmapColorResolution(b, work, sizeof(BitmapHandle), depth, flags, nullptr, 0, 0, nullptr,
                                           nullptr) == KERNEL_SUCCESS;
        // The converted copy is re-oriented in place (a failed change keeps it).
        if (ready && !upright(work) && store_bottom_up(work) != KERNEL_SUCCESS) {
            V_FreeBitmap(work);
            ready = false;
        }
    } else {
        // A re-oriented copy that owns its data, palette, tables and region.
        ready = change_view_perspective(work, b, sizeof(BitmapHandle), 4, 0x3F) == KERNEL_SUCCESS;
    }
    void* dib = ready ? write_copy(work, b, version, bytes, global) : nullptr;
    if (ready) V_FreeBitmap(work);
    kernel_free(KERNEL_MEMORY_HEAP, work);
    return dib;
}

void* V_CreateDIBFromBitmap(BitmapHandle* bitmap, uint32_t version, uint32_t* bytes, int global) {
    return create_dib_from_bitmap(bitmap, version, bytes, global);
}

HGLOBAL V_CreateGlobalDIB(BitmapHandle* bitmap, uint32_t version, uint32_t* bytes) {
    return (HGLOBAL)create_dib_from_bitmap(bitmap, version, bytes, 1);
}

HGLOBAL V_GetGlobalDIB(BitmapHandle* bitmap, uint32_t version) {
    return (HGLOBAL)create_dib_from_bitmap(bitmap, version, nullptr, 1);
}

void* V_CreateMemoryDIB(BitmapHandle* bitmap, uint32_t version, uint32_t* bytes) {
    return create_dib_from_bitmap(bitmap, version, bytes, 0);
}

HGLOBAL convert_bitmap_to_dib(BitmapHandle* b, uint32_t version) {
    if (!b || !(b->Flags & BITMAP_ALLOCATED) || (b->Flags & BITMAP_LOCKED_MEMORY)) return nullptr;
    Layout l;
    if (!plan(b, version, &l)) return nullptr;
    RGBQUAD table[256];
    local_table(b, table);
    const bool sameLayout = l.depth == b->BitsPerPixel &&
                            (l.depth <= 8 || b->Order == ORDER_BGR || b->Order == ORDER_565);
    // Only a block the bitmap owns may become the DIB: a shared one stays its owner's.
    if (sameLayout && (b->Flags & BITMAP_GLOBAL) && !(b->Flags & BITMAP_MIRROR) && b->ViewPerspective == 4 &&
        l.rowBytes == b->BytesPerLine) {
        if (!reuse_own_block(b, l, table)) return nullptr;
        HGLOBAL block = b->hData;
        V_FreeBitmap(b);
        return block;
    }
    // Rows are written bottom-up from perspectives 1 and 4: a bitmap stored in
    // another is stored in 4 first, in place, as it is handed over anyway.
    HGLOBAL block = dib_global_alloc(l.total);
    uint8_t* dib =
        block && (upright(b) || store_bottom_up(b) == KERNEL_SUCCESS) ? (uint8_t*)GlobalLock(block) : nullptr;
    if (!dib) {
        if (block) GlobalFree(block);
        return nullptr;
    }
    if (!write_rows(b, l, dib + l.headerBytes + l.tableBytes, table, false)) {
        GlobalUnlock(block);
        GlobalFree(block);
        return nullptr;
    }
    write_header(dib, b, l, table);
    GlobalUnlock(block);
    V_FreeBitmap(b);
    return block;
}

HGLOBAL V_ConvertToDIB(BitmapHandle* bitmap, uint32_t version) {
    if (!bitmap || !bitmap_struct_size_ok(bitmap->StructSize)) return nullptr;
    return convert_bitmap_to_dib(bitmap, version);
}
