// The attached data block and the handle utilities.
#include "src/kernel/c/krn/common/attached.h"
#include <string.h>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/kernellock.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Compared and copied as four raw bytes. The array has no terminating zero, so string functions
// cannot be used on it.
const uint8_t MAGIC[4] = {'V', 'O', 'R', 'N'};
const uint32_t LIST_HEADER = 8;  // magic and item count
const uint32_t ITEM_HEADER = 8;  // length and id

LazyCriticalSection g_librarySettingsLock;

// Goes through memcpy because fields need not be aligned: an item at offset 8 with 3 data bytes
// puts the next item's length at offset 19.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void write32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Pointer and length are cleared together, so later tests on either one see a handle without a
// block. Pointers handed out earlier into the block become invalid.
void drop_block(BitmapHandle* bitmap) {
    if (bitmap->pAttachedData) global_block_free(bitmap->pAttachedData);
    bitmap->pAttachedData = nullptr;
    bitmap->AttachedDataLength = 0;
}

// Must hold before walk_items is called: it guarantees the 8 header bytes, so the count can be
// read and the remaining length cannot wrap below zero.
bool is_item_list(const BitmapHandle* bitmap) {
    return bitmap->pAttachedData && bitmap->AttachedDataLength >= LIST_HEADER &&
           memcmp(bitmap->pAttachedData, MAGIC, 4) == 0;
}

// The walk over the items of a list block: the item with the id (found, at
// offset `at`), else the end of the valid items (`at`) and how many there were.
struct ItemWalk {
    bool found = false;
    uint32_t at = LIST_HEADER;
    uint32_t walked = 0;
};

// Steps from item to item by their stored lengths and stops at the first match, so of duplicate
// ids only the first is found. The stored count is only an upper limit, since the block length can
// end the walk earlier. An item with 4 data bytes at offset 8 puts the next one at 20.
ItemWalk walk_items(const uint8_t* block, uint32_t length, uint32_t id) {
    ItemWalk walk;
    const uint32_t count = read32(block + 4);
    while (walk.walked < count) {
        // Valid while o + 8 < length and o + 8 + item length <= length.
        if (length - walk.at <= ITEM_HEADER) break;
        const uint32_t itemLength = read32(block + walk.at);
        // Comparing against what is left, rather than adding to the offset, keeps a huge stored
        // length from wrapping. With the item at 8 in a 20-byte block, at most 4 data bytes are
        // accepted.
        if (itemLength > length - walk.at - ITEM_HEADER) break;
        if (read32(block + walk.at + 4) == id) {
            walk.found = true;
            return walk;
        }
        walk.at += ITEM_HEADER + itemLength;
        ++walk.walked;
    }
    return walk;
}

// Resizes item `at` of the list from its length to newLength.
uint8_t* resize_item(BitmapHandle* bitmap, uint32_t at, uint32_t newLength) {
    uint8_t* block = bitmap->pAttachedData;
    const uint32_t length = bitmap->AttachedDataLength;
    const uint32_t oldLength = read32(block + at);
    const uint32_t itemEnd = at + ITEM_HEADER + oldLength;
    const uint32_t tail = length - itemEnd;
    // The tail has to move down before the block is cut, or its last bytes would be lost.
    // Shrinking an item at 8 from 10 to 4 bytes in a 40-byte block moves the 14 bytes at 26 down
    // to 20 and leaves 34.
    if (newLength < oldLength) {
        const uint32_t shrunk = length - (oldLength - newLength);
        memmove(block + at + ITEM_HEADER + newLength, block + itemEnd, tail);
        write32(block + at, newLength);
        bitmap->AttachedDataLength = shrunk;
        // A failed shrink keeps the larger block, which still holds the list.
        if (uint8_t* smaller = (uint8_t*)global_block_realloc(block, shrunk)) bitmap->pAttachedData = smaller;
        return bitmap->pAttachedData + at + ITEM_HEADER;
    }
    // Growing works in the opposite order: the block is enlarged first, to make room for the tail.
    // From 4 to 10 bytes at offset 8 in a 34-byte block, the 14 tail bytes go from 20 to 26, bytes
    // 20 to 25 are zeroed and the length becomes 40.
    const uint32_t growth = newLength - oldLength;
    if (growth > 0xFFFFFFFFu - length) return nullptr;
    // Held in a local until it is known to be non-null, so on failure the handle still points to
    // its old block and length.
    uint8_t* grown = (uint8_t*)global_block_realloc(block, length + growth);
    if (!grown) return nullptr;
    memmove(grown + itemEnd + growth, grown + itemEnd, tail);
    memset(grown + itemEnd, 0, growth);
    write32(grown + at, newLength);
    bitmap->pAttachedData = grown;
    bitmap->AttachedDataLength = length + growth;
    return grown + at + ITEM_HEADER;
}

// The count is the one stored in the header, which the caller has already read. Removing the last
// item frees the whole block, so no empty list is left behind.
void remove_item(BitmapHandle* bitmap, uint32_t at, uint32_t count) {
    uint8_t* block = bitmap->pAttachedData;
    const uint32_t length = bitmap->AttachedDataLength;
    if (count <= 1) {
        drop_block(bitmap);
        return;
    }
    const uint32_t itemEnd = at + ITEM_HEADER + read32(block + at);
    // Everything behind the item moves down over its header and data, including bytes past the
    // valid items. This must precede the shrinking reallocation, which would cut them off.
    memmove(block + at, block + itemEnd, length - itemEnd);
    const uint32_t shrunk = length - (itemEnd - at);
    write32(block + 4, count - 1);
    bitmap->AttachedDataLength = shrunk;
    if (uint8_t* smaller = (uint8_t*)global_block_realloc(block, shrunk)) bitmap->pAttachedData = smaller;
}

}  // namespace

int resize_attached_data(BitmapHandle* bitmap, uint32_t length) {
    if (!bitmap) return -2;
    // Nothing of the old contents is carried over, even when the length stays the same.
    drop_block(bitmap);
    if (length == 0) return KERNEL_SUCCESS;
    uint8_t* block = (uint8_t*)global_block_alloc(length, 1, L"attached.cpp");
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    bitmap->pAttachedData = block;
    bitmap->AttachedDataLength = length;
    return KERNEL_SUCCESS;
}

int free_attached_data(BitmapHandle* bitmap) {
    if (!bitmap) return -2;
    drop_block(bitmap);
    return KERNEL_SUCCESS;
}

int copy_bitmap_attached_data(BitmapHandle* destination, const BitmapHandle* source) {
    if (!destination || !source || destination == source) return KERNEL_ERROR_INVALID_PARAMETER;
    uint8_t* copy = nullptr;
    // A null pointer counts as length 0 whatever the length field says, so the destination then
    // ends up with no block.
    const uint32_t length = source->pAttachedData ? source->AttachedDataLength : 0;
    // The copy is completed before the destination is touched, which is what lets a failed
    // allocation leave it unchanged.
    if (length) {
        copy = (uint8_t*)global_block_alloc(length, 1, L"attached.cpp");
        if (!copy) return KERNEL_ERROR_NO_MEMORY;
        memcpy(copy, source->pAttachedData, length);
    }
    // A block the destination only shares with the source is not its to free.
    if (destination->pAttachedData && destination->pAttachedData != source->pAttachedData)
        global_block_free(destination->pAttachedData);
    destination->pAttachedData = copy;
    destination->AttachedDataLength = length;
    return KERNEL_SUCCESS;
}

// Creates a list with one item, resizes or removes a found item, or appends a missing one after
// the last valid item. The block may be reallocated, so addresses returned earlier must not be
// used after another call. Null is also the normal result of a removal, so callers must look at
// the length to tell it from a failure.
uint8_t* reserve_attached_item(BitmapHandle* bitmap, uint32_t id, uint32_t length) {
    if (!bitmap) return nullptr;
    if (bitmap->pAttachedData && !is_item_list(bitmap)) drop_block(bitmap);
    if (!bitmap->pAttachedData) {
        bitmap->AttachedDataLength = 0;
        // The limit keeps the 16 header bytes plus the data within 32 bits; otherwise the total
        // would wrap and the block would be too small.
        if (length == 0 || length > 0xFFFFFFFFu - (LIST_HEADER + ITEM_HEADER)) return nullptr;
        const uint32_t total = length + LIST_HEADER + ITEM_HEADER;
        uint8_t* block = (uint8_t*)global_block_alloc(total, 1, L"attached.cpp");
        if (!block) return nullptr;
        memcpy(block, MAGIC, 4);
        write32(block + 4, 1);
        write32(block + 8, length);
        write32(block + 12, id);
        bitmap->pAttachedData = block;
        bitmap->AttachedDataLength = total;
        return block + LIST_HEADER + ITEM_HEADER;
    }
    const uint32_t count = read32(bitmap->pAttachedData + 4);
    const ItemWalk walk = walk_items(bitmap->pAttachedData, bitmap->AttachedDataLength, id);
    if (walk.found) {
        const uint32_t oldLength = read32(bitmap->pAttachedData + walk.at);
        if (length == oldLength) return bitmap->pAttachedData + walk.at + ITEM_HEADER;
        if (length == 0) {
            remove_item(bitmap, walk.at, count);
            return nullptr;
        }
        return resize_item(bitmap, walk.at, length);
    }
    // Removing an id that is not there leaves the list as it is.
    if (length == 0 || length > 0xFFFFFFFFu - ITEM_HEADER - walk.at) return nullptr;
    const uint32_t end = walk.at + ITEM_HEADER + length;
    // The new end is counted from the end of the valid items, not from the block's length, so the
    // block can also become smaller here when much invalid data followed them.
    uint8_t* grown = (uint8_t*)global_block_realloc(bitmap->pAttachedData, end);
    if (!grown) return nullptr;
    // Whatever lay past the valid items is replaced by the new one.
    memset(grown + walk.at, 0, end - walk.at);
    // Uses the number of items actually walked instead of the stored count, which may have been
    // higher. If the header claimed 5 but only 2 were valid, it now says 3.
    write32(grown + 4, walk.walked + 1);
    write32(grown + walk.at, length);
    write32(grown + walk.at + 4, id);
    bitmap->pAttachedData = grown;
    bitmap->AttachedDataLength = end;
    return grown + walk.at + ITEM_HEADER;
}

int set_attached_item(BitmapHandle* bitmap, uint32_t id, uint32_t length, const void* data) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (length && !data) return KERNEL_ERROR_NULL_HANDLE;
    // The data must not point into this handle's own block, because reserving can move or free
    // that block before the copy.
    uint8_t* at = reserve_attached_item(bitmap, id, length);
    // Tested before the null check, because reserving with length 0 returns null even when the
    // removal worked.
    if (length == 0) return KERNEL_SUCCESS;
    if (!at) return KERNEL_ERROR_NO_MEMORY;
    memcpy(at, data, length);
    return KERNEL_SUCCESS;
}

int get_attached_item(const BitmapHandle* bitmap, uint32_t id, uint32_t* length, void* buffer) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!length) return KERNEL_ERROR_NULL_HANDLE;
    if (!is_item_list(bitmap) || bitmap->AttachedDataLength <= LIST_HEADER) return KERNEL_ERROR_TAG_NOT_FOUND;
    const ItemWalk walk = walk_items(bitmap->pAttachedData, bitmap->AttachedDataLength, id);
    if (!walk.found) return KERNEL_ERROR_TAG_NOT_FOUND;
    // The buffer size is saved first because the same variable then receives the item's length, so
    // a caller whose buffer is too small still learns the size needed.
    const uint32_t size = *length, itemLength = read32(bitmap->pAttachedData + walk.at);
    *length = itemLength;
    if (size < itemLength) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    if (buffer) memcpy(buffer, bitmap->pAttachedData + walk.at + ITEM_HEADER, itemLength);
    return KERNEL_SUCCESS;
}

// The source count decides everything: zero succeeds without touching the target, and a target
// with enough entries is reused with its count lowered to the source's.
int convert_palette_channel_depth(RGBQUAD** palette8, uint32_t* count8, uint16_t** palette16, uint32_t* count16,
                                  int mode) {
    if (mode != 1 && mode != 2) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!palette8 || !count8 || !palette16 || !count16) return KERNEL_ERROR_NULL_HANDLE;
    // Entries as four channels: 8-bit palettes one byte each, 16-bit ones one u16.
    const bool widen = mode == 1;
    const uint32_t n = widen ? *count8 : *count16;
    if (n == 0) return KERNEL_SUCCESS;
    if (!(widen ? (void*)*palette8 : (void*)*palette16)) return KERNEL_ERROR_NULL_HANDLE;
    void** target = widen ? (void**)palette16 : (void**)palette8;
    uint32_t* targetCount = widen ? count16 : count8;
    // A target with fewer entries is replaced.
    if (*target && *targetCount < n) {
        global_block_free(*target);
        *target = nullptr;
    }
    if (!*target) {
        *target = global_block_alloc(n, widen ? 8 : 4, L"attached.cpp");
        if (!*target) return KERNEL_ERROR_NO_MEMORY;
    }
    *targetCount = n;
    uint8_t* bytes = (uint8_t*)*palette8;
    uint16_t* words = *palette16;
    // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 0xFF becomes
    // 0xFFFF, the full range. Taking the high byte therefore restores a widened palette exactly.
    for (uint32_t i = 0; i < 4 * n; ++i) {
        if (widen) words[i] = (uint16_t)(bytes[i] * 257);
        else bytes[i] = (uint8_t)(words[i] >> 8);
    }
    return KERNEL_SUCCESS;
}

// A zero marks the side to compute. Height 50 with a 200 x 100 reference gives width 50 x (200 /
// 100) = 100. When both sides are given they are left alone, and the reference is not looked at.
int fit_size_to_aspect(int32_t* width, int32_t* height, int32_t referenceWidth, int32_t referenceHeight) {
    if (!width || !height || *width < 0 || *height < 0) return 0;
    if (*width == 0 && *height == 0) return 0;
    if (*width && *height) return 1;
    double value;
    int32_t* target;
    if (*width == 0) {
        target = width;
        const double h = *height, rw = referenceWidth, rh = referenceHeight;
        // A zero divisor gives 0 instead of dividing. The two orders of multiplying and dividing
        // can round differently, which matters because the fraction is cut off afterwards.
        value = referenceHeight == 0 ? 0.0 : (h > rw ? (h / rh) * rw : h * (rw / rh));
    } else {
        target = height;
        const double w = *width, rw = referenceWidth, rh = referenceHeight;
        value = referenceWidth == 0 ? 0.0 : (w > rh ? (w / rw) * rh : w * (rh / rw));
    }
    // Truncation toward zero, saturated to the 32-bit range.
    if (!(value < 2147483647.0)) value = 2147483647.0;
    if (!(value > -2147483648.0)) value = -2147483648.0;
    *target = (int32_t)value;
    // The computed side is stored even when the result is 0: width 1 with a 100 x 30 reference
    // gives 0.3, so height becomes 0.
    return *target > 0 ? 1 : 0;
}

// Newton's iteration on integers, giving the root rounded down. Each round averages x and n / x.
// For 24, x goes 12, 7, 5, and then 4 is returned.
uint32_t integer_sqrt(uint32_t n) {
    if (n == 0) return 0;
    // Besides being the right answer, this keeps 1 out of the loop, where the start value n / 2
    // would be 0 and a divisor.
    if (n < 4) return 1;
    uint32_t x = n / 2;
    for (;;) {
        const uint32_t q = n / x;
        const uint32_t d = (x > q ? x - q : q - x) / 2;
        // The smaller value plus half the difference is the average without forming a sum. When
        // the difference is at most 1, the smaller value is the root.
        x = (x < q ? x : q) + d;
        if (d == 0) return x;
    }
}

// Filled on first use. Threads that arrive together may each fill it, but they write the same
// values, such as 3 for 0x0B.
const uint8_t* get_bit_count_table() {
    static uint8_t table[256];
    static volatile LONG made = 0;
    if (!made) {
        for (int v = 0; v < 256; ++v) {
            uint8_t bits = 0;
            for (int b = v; b; b >>= 1) bits += b & 1;
            table[v] = bits;
        }
        // Set only after all entries are written, so a thread that sees the flag does not read a
        // half-filled table.
        InterlockedExchange(&made, 1);
    }
    return table;
}

void clamp_negative_i16(int16_t* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (buffer[i] < 0) buffer[i] = 0;
}

void clamp_negative_i8(int8_t* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (buffer[i] < 0) buffer[i] = 0;
}

void clamp_negative_rgbquad(RGBQUAD* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = (uint8_t*)&buffer[i];
        // The fourth byte of the entry is left out and keeps its value.
        for (int c = 0; c < 3; ++c)
            if (e[c] & 0x80) e[c] = 0;
    }
}

void clamp_negative_12bit(uint8_t* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Two neighbouring samples share three bytes: samples 4 and 5 both start from byte 6. With
        // an odd count, the last sample touches only the first two bytes of its group.
        uint8_t* pair = buffer + (size_t)(i / 2) * 3;
        if (i % 2 == 0) {
            // Bits 0-11 of the word at the pair's first byte; the top bit is bit 3 of byte 1.
            if (pair[1] & 0x08) {
                pair[0] = 0;
                // The high nibble belongs to the odd sample of the pair and must survive.
                pair[1] &= 0xF0;
            }
        } else if (pair[2] & 0x80) {
            // Bits 4-15 of the word at byte 1: the high nibble of byte 1 and byte 2.
            pair[1] &= 0x0F;
            pair[2] = 0;
        }
    }
}

int copy_file_plain(const wchar_t* source, const wchar_t* destination, int32_t flag) {
    // Bit 0 is clear in the base value, so adding 1 sets just that bit: 0x22 becomes 0x23.
    return copy_file_via_io_tables(source, destination, 0x22 + (flag ? 1 : 0));
}

int copy_file_redirected(const wchar_t* source, const wchar_t* destination, int32_t flag) {
    return copy_file_via_io_tables(source, destination, 0x14 + (flag ? 1 : 0));
}

uint64_t get_temp_free_space() { return temp_directory_free_space(); }

// Every call needs a matching unlock_library_settings, on early returns too.
void lock_library_settings() { enter_lazy_critical_section(&g_librarySettingsLock); }
void unlock_library_settings() { leave_lazy_critical_section(&g_librarySettingsLock); }

// With an explicit length, zero bytes inside the source are copied like others, and the source
// must hold that many bytes. A null source counts as empty only with length 0.
int copy_counted_string(const char* source, uint32_t length, char* destination, uint32_t size) {
    if (!destination && size) return KERNEL_ERROR_INVALID_PARAMETER;
    if (length == 0) length = source ? (uint32_t)strlen(source) : 0;
    const uint32_t n = length < size ? length : size;
    if (n) memcpy(destination, source, n);
    // A text that fills the buffer gets no terminator: 5 bytes into a size of 5 leaves none, so
    // callers must not rely on one.
    if (n < size) destination[n] = 0;
    return KERNEL_SUCCESS;
}

const wchar_t* next_utf16_char(const wchar_t* text, uint32_t unitsLeft) {
    if (!text || unitsLeft == 0) return text;
    // A high surrogate followed by a low one counts as one character. An unpaired surrogate
    // advances one unit, so a loop over the text keeps moving.
    if (unitsLeft >= 2 && (text[0] & 0xFC00) == 0xD800 && (text[1] & 0xFC00) == 0xDC00) return text + 2;
    return text + 1;
}

const char* next_utf8_char(const char* text, uint32_t bytesLeft) {
    if (!text || bytesLeft == 0) return text;
    const uint8_t first = (uint8_t)text[0];
    // A last remaining byte is stepped over without looking for continuation bytes.
    if (first < 0x80 || bytesLeft < 2) return text + 1;
    uint32_t length;
    if ((first & 0xE0) == 0xC0) length = 2;
    else if ((first & 0xF0) == 0xE0) length = 3;
    else if ((first & 0xF8) == 0xF0) length = 4;
    else return text + 1;
    // Stops early at the end of the text or at a byte that is not a continuation, so a broken
    // sequence does not swallow the next character. For E2 82 41 it advances 2 bytes, to the 41.
    uint32_t i = 1;
    while (i < length && i < bytesLeft && ((uint8_t)text[i] & 0xC0) == 0x80) ++i;
    return text + i;
}

int attached_placeholder_ok() { return KERNEL_SUCCESS; }
void attached_placeholder() {}
