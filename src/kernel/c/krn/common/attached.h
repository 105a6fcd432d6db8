// The attached data block of a bitmap handle and the small utilities beside the
// handle operations.
//
// A handle may carry one block of extra data (pAttachedData, AttachedDataLength
// bytes, a locked moveable zero-filled global block) that travels with it
// through copies and conversions. The block is raw bytes, or a tagged item list:
//
//   0  "VORN"        magic
//   4  u32           item count
//   8  items         each {u32 length, u32 id, length bytes}
//
// An item at offset o is valid only while o + 8 < AttachedDataLength and
// o + 8 + length does not exceed it (both tested without wrapping); a walk
// stops at the first item that is not. The block belongs to its handle and is
// not locked.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

const int KERNEL_ERROR_TAG_NOT_FOUND = -404;

// Frees the block, then for a non-zero length gives the handle a new zeroed one.
// 1; -2 null handle; -1 no memory (the handle then has none).
int resize_attached_data(BitmapHandle* bitmap, uint32_t length);
int free_attached_data(BitmapHandle* bitmap);  // 1, -2 null handle
// The destination gets its own copy of the source's block, or none when the
// source has none. 1; -13 either null or both the same handle; -1 no memory
// (the destination keeps what it had).
int copy_bitmap_attached_data(BitmapHandle* destination, const BitmapHandle* source);

// The data address of item id resized to length bytes (made when missing;
// length 0 removes it and gives null). A block that is not an item list is
// dropped first. Null when memory fails or sizes would leave 32 bits.
uint8_t* reserve_attached_item(BitmapHandle* bitmap, uint32_t id, uint32_t length);
// Stores length bytes as item id (length 0 removes it): 1; -13 null handle;
// -789; -814 data null with a non-zero length; -1 no memory.
int set_attached_item(BitmapHandle* bitmap, uint32_t id, uint32_t length, const void* data);
// *length: the buffer's size in, the item's length out. 1; -13 null handle;
// -789; -814 null length; -404 no such item; -290 the buffer is too small
// (nothing copied). A null buffer only asks for the length.
int get_attached_item(const BitmapHandle* bitmap, uint32_t id, uint32_t* length, void* buffer);

// 8-bit palettes (RGBQUAD) to 16-bit ones (four u16: blue, green, red,
// reserved) with mode 1 (each channel x 257), back with mode 2 (the high
// bytes); the target grows to the source's count. 1; -13 another mode; -814 a
// null argument; -1 no memory.
int convert_palette_channel_depth(RGBQUAD** palette8, uint32_t* count8, uint16_t** palette16, uint32_t* count16,
                                  int mode);
// Fills in the missing one of width and height from the reference aspect
// (truncated); 1 when it came out positive or both were given, else 0.
int fit_size_to_aspect(int32_t* width, int32_t* height, int32_t referenceWidth, int32_t referenceHeight);
uint32_t integer_sqrt(uint32_t n);
// 256 bytes: entry v is the number of set bits of v.
const uint8_t* get_bit_count_table();

// Negative samples become 0, in place: signed 16-bit values, signed bytes, the
// first three signed bytes of each 4-byte entry, and packed 12-bit samples
// (two in three bytes; a sample with its top bit set is cleared, its bits only).
void clamp_negative_i16(int16_t* buffer, uint32_t count);
void clamp_negative_i8(int8_t* buffer, uint32_t count);
void clamp_negative_rgbquad(RGBQUAD* buffer, uint32_t count);
void clamp_negative_12bit(uint8_t* buffer, uint32_t count);

// File copies through the kernel's I/O tables (flag words 0x22 and 0x14, plus 1
// for a non-zero flag).
int copy_file_plain(const wchar_t* source, const wchar_t* destination, int32_t flag);
int copy_file_redirected(const wchar_t* source, const wchar_t* destination, int32_t flag);
// Free space of the kernel temporary directory available to the caller; 0 when unknown.
uint64_t get_temp_free_space();
// The process-wide lock of the kernel's sibling-library settings.
void lock_library_settings();
void unlock_library_settings();

// Copies min(length, size) bytes (length 0: the source is zero-terminated) and
// a terminating zero when room is left. 1; -13 a null destination.
int copy_counted_string(const char* source, uint32_t length, char* destination, uint32_t size);
// The next character of a text within units left (p itself for null or 0).
const wchar_t* next_utf16_char(const wchar_t* text, uint32_t unitsLeft);
const char* next_utf8_char(const char* text, uint32_t bytesLeft);

// Placeholder entry points of the allocation code.
int attached_placeholder_ok();
void attached_placeholder();
