// The bitmap handle: the one record through which every raster operation of the
// kernel sees a bitmap (its size and pixel format, where its data lives, its
// palette, look-up tables, region, dither state, lock count and callbacks).
//
// Two layouts are accepted, told apart by StructSize: 216 bytes (current) and
// 176 bytes (older, fields up to AttachedDataLength and one reserved word). The
// storage behind every handle is 216 bytes whatever StructSize says: nLockCount
// and pCallbacks sit at their current-layout places in both. The record is laid
// out with 4-byte packing, as the platform compiler packs it for the family's
// modules (DataSize64 at offset 188, not 192).
//
// The caller owns the record; the kernel owns what it points to once it has
// filled it, and V_FreeBitmap frees those. One handle is used by one thread at
// a time.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/kernelstatus.h"

struct BitmapRegion;     // the bitmap's region record (src/kernel/c/dis/common/region.h)
struct BitmapCallbacks;  // the 44-byte callback record of bitmap allocation
struct DitherRecord;     // dithering work record

const uint32_t BITMAP_HANDLE_SIZE = 216;
const uint32_t BITMAP_HANDLE_SIZE_OLD = 176;
// StructSize above which the 16-bit look-up tables exist, and above which the
// 64-bit data size does.
const uint32_t BITMAP_HANDLE_LUT16_LIMIT = 176;
const uint32_t BITMAP_HANDLE_SIZE64_LIMIT = 188;
// The largest data size the older layout can hold; DataSize holds this value
// when a size does not fit.
const uint32_t BITMAP_OLD_SIZE_LIMIT = 0xFFFF0000u;

// Flags bits.
enum BitmapFlag : uint32_t {
    BITMAP_ALLOCATED = 0x1,
    BITMAP_CONVENTIONAL_MEMORY = 0x2,
    BITMAP_DISK_MEMORY = 0x4,
    BITMAP_PROGRESSIVE_AVAILABLE = 0x8,
    BITMAP_LOCKED_MEMORY = 0x10,
    BITMAP_INTERLACED = 0x20,
    BITMAP_WAIT_USER_INPUT = 0x40,
    BITMAP_TRANSPARENCY = 0x80,
    BITMAP_COMPRESSED = 0x100,
    BITMAP_SIGNED = 0x200,
    BITMAP_MIRROR = 0x400,
    BITMAP_USE_LUT = 0x800,
    BITMAP_GLOBAL = 0x1000,
    BITMAP_USE_PAINT_LUT = 0x2000,
    BITMAP_TILED = 0x4000,
    BITMAP_SUPER_COMPRESSED = 0x8000,
    BITMAP_NO_CLIP = 0x10000,
    BITMAP_PREMULTIPLY_ALPHA = 0x20000,
    BITMAP_NON_LINEAR_LUT = 0x40000,
    BITMAP_FLOAT = 0x100000,
    BITMAP_DUMMY_MASK = 0xFFE00000u,  // bits 21-31, kept for callers
};

// Colour orders (Order of a handle and of a row conversion).
enum BitmapOrder : int32_t {
    ORDER_RGB = 0,     // red first
    ORDER_BGR = 1,     // blue first, the DIB order
    ORDER_GRAY = 2,    // grey samples
    ORDER_5 = 5,       // order-5 colour (24 and 48 bits)
    ORDER_565 = 7,     // 16-bit 5-6-5
};

#pragma pack(push, 4)
struct BitmapHandle {
    uint32_t StructSize;        //  1  216 or 176
    HANDLE hData;               //  2  section, global block or temporary file; 0 for caller data
    uint8_t* pData;             //  3  data, row-block table, tile table or segment store by kind
    int32_t Width;              //  4
    int32_t Height;             //  5
    int32_t BitsPerPixel;       //  6  1 to 8, 12, 16, 24, 32, 48, 64
    uint32_t BytesPerLine;      //  7  a multiple of 4
    uint32_t Reserved8;         //  8
    uint32_t Reserved9;         //  9
    uint32_t Flags;             // 10  BitmapFlag bits
    uint32_t nColors;           // 11  palette entries, at most 256
    RGBQUAD* pPalette;          // 12  locked global block, or null
    int32_t ViewPerspective;    // 13  1 to 8
    int32_t Order;              // 14  BitmapOrder
    uint32_t DataSize;          // 15  low 32 bits of the data size (0xFFFF0000: too large for 176 bytes)
    DitherRecord* pDitherData;  // 16
    int32_t DitherMethod;       // 17  0 to 8
    BitmapRegion* pRegion;      // 18  null: the whole bitmap
    int32_t XResolution;        // 19  dots per inch
    int32_t YResolution;        // 20
    int32_t Left;               // 21
    int32_t Top;                // 22
    uint32_t Delay;             // 23
    uint32_t Background;        // 24
    uint32_t Transparency;      // 25  applies with BITMAP_TRANSPARENCY
    uint32_t DisposalMethod;    // 26
    int32_t LowBit;             // 27  grey bit window
    int32_t HighBit;            // 28  -1: the top bit
    RGBQUAD* pLUT;              // 29  locked global block, LUTLength entries
    uint32_t LUTLength;         // 30
    uint32_t DataOffset;        // 31  bytes from the mapped view or global block to the data
    int32_t MinVal;             // 32
    int32_t MaxVal;             // 33
    int32_t PaintLowBit;        // 34
    int32_t PaintHighBit;       // 35  -1: the top bit
    int32_t PaintGamma;         // 36
    int32_t PaintContrast;      // 37
    int32_t PaintIntensity;     // 38
    uint8_t* pPaintLUT;         // 39  256 bytes in a locked global block
    uint32_t Reserved40;        // 40  cleared when shared parts are detached
    uint32_t Reserved41;        // 41  copied by handle copies
    uint8_t* pAttachedData;     // 42  locked global block
    uint32_t AttachedDataLength;  // 43
    // The older layout ends with one reserved word here (offset 172).
    uint32_t LUTLength16;       // 44
    uint16_t* pLUT16;           // 45  entries of four u16: blue, green, red, reserved
    uint8_t* pPaintLUT16;       // 46  0x20000 bytes
    uint32_t Reserved47;        // 47
    uint64_t DataSize64;        // 48  offset 188
    uint32_t Reserved49;        // 49
    uint32_t Reserved50;        // 50
    int32_t nLockCount;         // 51  used in both layouts
    BitmapCallbacks* pCallbacks;  // 52  used in both layouts
    uint32_t Reserved53;        // 53
};
#pragma pack(pop)
static_assert(sizeof(BitmapHandle) == 216, "the current handle layout is 216 bytes");
static_assert(offsetof(BitmapHandle, AttachedDataLength) == 168, "the older layout holds fields 1 to 43");
static_assert(offsetof(BitmapHandle, LUTLength16) == 172, "field 44 follows the older layout's last field");
static_assert(offsetof(BitmapHandle, DataSize64) == 188, "4-byte packing puts the 64-bit size at 188");
static_assert(offsetof(BitmapHandle, nLockCount) == 204, "lock count");
static_assert(offsetof(BitmapHandle, pCallbacks) == 208, "callback link");

// 1 when the StructSize is one of the two layouts.
inline bool bitmap_struct_size_ok(uint32_t size) {
    return size == BITMAP_HANDLE_SIZE || size == BITMAP_HANDLE_SIZE_OLD;
}
// 1 when the handle has the 16-bit look-up table fields.
inline bool bitmap_has_lut16_fields(const BitmapHandle* bitmap) {
    return bitmap->StructSize > BITMAP_HANDLE_LUT16_LIMIT;
}

// Fills a handle without data: 1; -13 null handle; -789 StructSize not 216 or
// 176 (nothing written); -11 negative size, or a row of more than 2^32 - 32
// bits; -27 unsupported depth; -3 a size the older layout cannot hold.
int V_InitBitmap(BitmapHandle* bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bitsPerPixel);
int V_InitBitmapEx(BitmapHandle* bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bitsPerPixel);

// Bytes of one stored row, worked in 64 bits: ((width x bits + 31) / 32) x 4.
uint64_t bitmap_bytes_per_line64(int32_t width, int32_t bitsPerPixel);

int set_bitmap_data_size(BitmapHandle* bitmap, uint64_t size);  // 1, or -3 (older layout)
uint64_t get_bitmap_data_size(const BitmapHandle* bitmap);

// The bit window of grey samples: nothing written when shift is null.
void get_bit_range_mask(int32_t bitsPerSample, int32_t maxCount, int32_t lowBit, int32_t highBit, int32_t* count,
                        uint32_t* mask, int32_t* shift);

void reset_bitmap_lut(BitmapHandle* bitmap);
void free_bitmap_luts(BitmapHandle* bitmap);
void free_bitmap_lut_buffers(BitmapHandle* bitmap);
int copy_bitmap_lut_fields(BitmapHandle* destination, const BitmapHandle* source, int deep);
int is_bitmap_lut_complete(const BitmapHandle* bitmap);
uint16_t* get_bitmap_lut16(const BitmapHandle* bitmap, int force);
int bitmap_has_lut(const BitmapHandle* bitmap);
