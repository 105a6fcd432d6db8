// DIB conversion: kernel bitmaps from and to packed device-independent bitmaps
// (header, colour table or masks, pixel bits; dibheader.h), the form in which
// the platform's clipboard, printing and drawing exchange pixels.
//
// Reading takes a packed DIB by pointer or in a global-memory block: BI_RGB at
// 1, 4, 8, 16, 24 and 32 bits, BI_BITFIELDS at 16 and 32 bits (5-5-5 and
// blue-first masks kept as they are, 5-6-5 as Order 7, red-first 32-bit as
// Order 0, any other masks rewritten as 5-5-5 or blue, green, red, 0), BI_RLE8
// and BI_RLE4, and the YUV frames of yuvdib.h. DIB row i becomes bitmap row i:
// ViewPerspective 4 for a bottom-up DIB, 1 for a top-down one (the reverse for
// YUV frames). The colour table follows the header (3-byte entries after a
// 12-byte core header); the bits start at header size + table bytes.
// Resolutions convert as dpi = (ppm x 254 + 5000) / 10000, ppm = (dpi x 10000
// + 127) / 254; a header without one takes the display's.
//
// Untrusted input: a DIB in a global block must lie wholly inside GlobalSize
// (header, table, bits and the image its header describes; run-length data is
// read only up to the block's end), else -1491. A DIB given by pointer alone is
// trusted to hold what its header describes; run-length data then needs its
// image size field. Run-length decoding costs what the data holds, not what
// the header claims: the bitmap is allocated at the claimed size (zero; beyond
// the memory budget in a temporary file rather than tiles), only the pixels
// the codes write are stored, and the rows after the data's end or its
// end-of-bitmap code are not visited.
//
// Writing gives a packed DIB with a 40-, 108- or 124-byte header (version 0, 1,
// 2), bottom-up, at a DIB depth (2 and 3 bits as 4, 5 to 7 as 8, grey 12 and 16
// as 24, 48 as 24, 64 as 32); handed over, 5-6-5 data keeps its masks
// (BI_BITFIELDS: after a 40-byte header, inside the longer ones; "colours used"
// 0), every other DIB is BI_RGB. The colour table of a palette depth holds
// nColors entries (all 2^depth when nColors is 0 or larger), reserved bytes 0.
// Rows written from a conversion or a work copy end in 0 bits after their last
// pixel; a bitmap's own rows copied as they are keep their padding.
// Sizes are worked in 64 bits: a DIB that would not fit 32 bits is not made (0).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/dibheader.h"

// ---- reading ----

// From a global block (handle) or, when it is 0, a pointer. 1; -2 neither
// given; -13 null bitmap or a block that cannot be locked; -789; -1491 an invalid
// header or a DIB that does not fit its block; -16 a compression or depth not
// supported; -1 no row buffer; allocation and lock failures.
int create_bitmap_from_dib(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib, const void* memory);
int V_ConvertFromDIB(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib);
int V_ConvertFromDIBEx(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib);
int V_ConvertFromDIBMemory(BitmapHandle* bitmap, uint32_t structSize, const void* dib);
// The same for a DIB of a known byte size in memory (a file's contents after
// its 14-byte file header): everything is read within those bytes.
int convert_from_dib_bytes(BitmapHandle* bitmap, uint32_t structSize, const void* dib, uint64_t bytes);
// The reader: describes, allocates and fills the bitmap from the header and the
// pixel bits (null: describe only, 1 without allocating). Bits of unknown extent.
int read_dib_into_bitmap(BitmapHandle* bitmap, uint32_t structSize, const void* header, const uint8_t* bits);
// The DIB in a global block becomes the bitmap's data without a copy (run-length
// and YUV DIBs are decoded, and the block then freed on success). Ownership
// passes to the bitmap; with the Share form the block stays the caller's
// (Flags.Mirror), who keeps it alive while the bitmap lives. 1; -13 null bitmap,
// a block that cannot be locked, zero width or height; -789; -1491 as above; -16
// a format the data cannot be used in; the paint table's failure.
int V_SetBitmapFromDIBHandle(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib);
int V_ShareBitmapFromDIBHandle(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib);
int attach_dib_handle(BitmapHandle* bitmap, uint32_t structSize, HGLOBAL dib, int keep);
// The run-length rows alone into a described, allocated and locked 4- or 8-bit
// bitmap: size bytes of compressed data, a row buffer of the DIB row stride.
// Every row is stored, those the data leaves empty as zero.
// 1; -13 null arguments or another depth; -11 a row of more than 32 bits; row
// write failures.
int read_rle_dib_rows(BitmapHandle* bitmap, const uint8_t* data, uint8_t* rowBuffer, uint32_t size);

// Channel descriptor of a bit-field mask: its lowest and highest set bits.
int32_t mask_lowest_bit(uint32_t mask);   // 0 for 0
int32_t mask_highest_bit(uint32_t mask);  // 0 for 0
// 1 when the fourth byte of any of count four-byte pixels is not 0.
int has_nonzero_alpha(const uint8_t* pixels, uint32_t count);

// ---- writing ----

// Header versions.
enum DibHeaderVersion : uint32_t { DIB_HEADER_40 = 0, DIB_HEADER_108 = 1, DIB_HEADER_124 = 2 };

// Hands the bitmap over: the DIB (an unlocked global block) or 0. On success the
// bitmap is freed; a global bitmap's own block, stored bottom-up, becomes the
// DIB without a copy (a shared block is copied). A bitmap stored in another
// perspective than 1 and 4 has its rows stored in perspective 4 first (in place;
// when that fails, 0 and the bitmap is kept, as it was seen). A bitmap with a
// region is re-oriented only as far as its region can turn with it.
HGLOBAL V_ConvertToDIB(BitmapHandle* bitmap, uint32_t version);
HGLOBAL convert_bitmap_to_dib(BitmapHandle* bitmap, uint32_t version);
// Writes without hand-over: the bitmap stays as it is. Depths a DIB does not
// have go through a converted copy (2 and 3 bits to 4, 5 to 7 to 8 with an
// optimised palette; grey 12 and 16 bits and 48 to 24; 64 to 32; other orders
// than blue first at their depth, so 5-6-5 becomes 5-5-5); every DIB is BI_RGB.
// A bitmap stored in another perspective than 1 and 4 is written from a copy
// stored in perspective 4.
// The DIB comes in a moveable global block, unlocked (global set), or in a
// zero-filled block of the C run-time heap (free it with free); *bytes (when
// given) receives its size. Null for a null bitmap, one without data, a
// StructSize other than 216 or 176, or a failed copy or allocation.
void* create_dib_from_bitmap(BitmapHandle* bitmap, uint32_t version, uint32_t* bytes, int global);
void* V_CreateDIBFromBitmap(BitmapHandle* bitmap, uint32_t version, uint32_t* bytes, int global);
HGLOBAL V_CreateGlobalDIB(BitmapHandle* bitmap, uint32_t version, uint32_t* bytes);
HGLOBAL V_GetGlobalDIB(BitmapHandle* bitmap, uint32_t version);
void* V_CreateMemoryDIB(BitmapHandle* bitmap, uint32_t version, uint32_t* bytes);
// Resolution conversions.
int32_t dib_ppm_to_dpi(int32_t ppm);
int32_t dib_dpi_to_ppm(int32_t dpi);
