// Handle copies and storage conversion.
//
// V_CopyBitmapHandle makes a second handle describing the same picture as a
// first (dimensions and depth chosen by the caller, everything else taken from
// the source); by its copy flags it allocates data in the source's memory
// kind, duplicates or shares palette, look-up tables and region, and carries
// callbacks and locks over. The same bits serve as the mode of
// free_bitmap_selectively (access.h), where they say what a handle owns:
//
//   0x1    allocate the destination's data in the source's memory kind
//   0x2    duplicate palette and look-up tables (else shared)
//   0x4    duplicate the region (else shared)
//   0x40   with 0x1: clone the callback record (flag 0), copy the lock count
//   0x80   with 0x1: clone the callback record (flag 1 unless 0x40), notify the source with 1
//   0x100  with 0x1: allocate with request 0x101 (memory or in-memory tiles)
//
// A failed copy frees everything it made and leaves the source as it was. The
// storage changes build the new storage in a work handle (all 216 bytes
// zeroed first) and move it into the caller's record only on success, whole:
// its address, lock count and callbacks stay valid, palette, tables and region
// are the same objects.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

enum BitmapCopyFlag : uint32_t {
    COPY_ALLOCATE = 0x1,
    COPY_PALETTE = 0x2,
    COPY_REGION = 0x4,
    COPY_CALLBACKS_AND_LOCKS = 0x40,
    COPY_CALLBACKS_NOTIFY = 0x80,
    COPY_IN_MEMORY = 0x100,
};

// 1; -2 source null or without data; -789 either size not 216 or 176; -13 a
// null destination or the source itself; V_InitBitmap's refusals (-11, -27,
// -3); clone, allocation, palette, region and table results.
int V_CopyBitmapHandle(BitmapHandle* destination, const BitmapHandle* source, uint32_t structSize, int32_t width,
                       int32_t height, int32_t bitsPerPixel, uint32_t copyFlags);
// The source's Clone slot gives the destination a callback record and may
// change *request (may be null). 1 (also without a record or slot, or when the
// slot answers 2); -13 null handle; the slot's or V_SetBitmapCallbacks's failure.
int clone_bitmap_callbacks(BitmapHandle* destination, const BitmapHandle* source, int flag, uint32_t* request);
// The source's paint tables and their settings into the destination's tables,
// where both have them.
void copy_paint_tables(BitmapHandle* destination, const BitmapHandle* source);
// Frees what a failed copy made of a handle: the parts the copy flags say it
// shares (no 0x2: palette and look-up tables; no 0x4: region) are detached,
// its locks released, then data, palette, tables, region, callback copy and
// attached block freed.
void discard_bitmap_copy(BitmapHandle* copy, uint32_t copyFlags);

// The destination becomes a copy of the source in plain (both flags 0),
// compressed or super-compressed storage, sharing its palette, tables and
// region. 1; -2 null destination; copy results (the destination freed again).
int convert_bitmap_storage(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize, int compressed,
                           int superCompressed);
// Mode 0 plain, 1 compressed rows, 2 super-compressed, in place. 1 (also when
// it already has the kind); -2 null or no data; -789; -13 another mode; the
// conversion's failure (the bitmap unchanged).
int V_ChangeBitmapCompression(BitmapHandle* bitmap, int mode);
// Plain when compressed or super-compressed, else compressed: -2 null, no data
// or a depth other than 1; -789.
int toggle_bitmap_compression(BitmapHandle* bitmap);

// The data size recomputed from the storage: 1; -2 null, no data, or a missing
// row block or store; -789.
int recalc_bitmap_data_size(BitmapHandle* bitmap);
int recalc_compressed_data_size(BitmapHandle* bitmap);
int recalc_super_compressed_data_size(BitmapHandle* bitmap);

// Negative samples of signed data become 0 (1 to 8 bits: the palette's
// channels), then Flags.Signed is cleared; progress through the status
// callback. 1; -2; -789; -1 no row buffer; row-access and lock failures; the
// callback's stop value (the bitmap then stays marked signed).
int make_bitmap_unsigned(BitmapHandle* bitmap);
// 1 when a 32-bit bitmap's alpha bytes are not all one value of 0 or 255, else 0.
int bitmap_uses_alpha(BitmapHandle* bitmap);
