// Fixtures of the bitmap geometry tests (flip, mirror, turns, rotation,
// perspective changes): bitmaps of a depth in a chosen memory kind filled with
// given rows, their rows read back, and a status callback that records the
// percents it hears and can stop the operation.
#pragma once
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

namespace geomkit {

const int32_t DEPTHS[] = {1, 2, 4, 8, 12, 16, 24, 32, 48, 64};

// Memory kinds: rows in a mapped section (read and written in place), in a
// temporary file, in tiles of 4 rows (two of them in memory), or served by a
// caller's row callbacks.
enum Kind { MAPPED, DISK, TILED, SERVED };

// Row bytes of a packed row without padding.
inline uint32_t PixelBytes(int32_t w, int32_t bpp) { return (uint32_t)(((int64_t)w * bpp + 7) / 8); }

// The caller's store behind the row callbacks; `failAfter` > 0 makes that many
// row transfers succeed and the next ones answer -7.
struct CallbackStore {
    std::vector<uint8_t> bytes;
    int failAfter = 0;
};
inline int __stdcall ServeRow(BitmapHandle* b, void* buffer, int32_t row, uint32_t column, uint32_t count, void* user,
                              bool put) {
    CallbackStore* store = (CallbackStore*)user;
    if (store->failAfter > 0 && --store->failAfter == 0) store->failAfter = -1;
    if (store->failAfter < 0) return -7;
    uint8_t* at = store->bytes.data() + pixel_byte_offset(b, (uint32_t)row, column);
    if (put) memcpy(at, buffer, count);
    else memcpy(buffer, at, count);
    return (int)count;
}
inline int __stdcall GetRowSlot(BitmapHandle* b, void* buffer, int32_t row, uint32_t column, uint32_t count,
                                void* user) {
    return ServeRow(b, buffer, row, column, count, user, false);
}
inline int __stdcall PutRowSlot(BitmapHandle* b, void* buffer, int32_t row, uint32_t column, uint32_t count,
                                void* user) {
    return ServeRow(b, buffer, row, column, count, user, true);
}
inline int __stdcall SuppliedAllocate(BitmapHandle*, BitmapAllocInfo*, void*) { return 2; }

// A bitmap owned by a test, freed with it.
class Bitmap {
public:
    Bitmap() { memset(&h, 0, sizeof h); }
    ~Bitmap() {
        if (h.Flags & BITMAP_ALLOCATED) V_FreeBitmap(&h);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // 1 or the failing status; rows zeroed.
    int Make(int32_t w, int32_t height, int32_t bpp, Kind kind = MAPPED, int32_t order = -1) {
        int s = V_InitBitmap(&h, 216, w, height, bpp);
        if (s != 1) return s;
        if (order >= 0) h.Order = order;
        if (kind == MAPPED) return V_AllocateBitmap(&h, 0x108);
        if (kind == DISK) return V_AllocateBitmap(&h, 0x80);
        if (kind == TILED) return allocate_bitmap_tiled(&h, 4, 4 * h.BytesPerLine, 0, 2, 1, 1, 0);
        store.bytes.assign((size_t)get_bitmap_data_size(&h), 0);
        BitmapCallbacks c = {};
        c.StructSize = 44;
        c.UserData = &store;
        c.Allocate = SuppliedAllocate;
        c.GetRow = GetRowSlot;
        c.PutRow = PutRowSlot;
        s = V_SetBitmapCallbacks(&h, &c);
        return s == 1 ? V_AllocateBitmap(&h, 1) : s;
    }
    // Stores packed rows of PixelBytes(Width) bytes each (padding zero).
    bool Put(const std::vector<uint8_t>& packed) {
        const uint32_t n = PixelBytes(h.Width, h.BitsPerPixel);
        std::vector<uint8_t> row(h.BytesPerLine);
        if (V_AccessBitmap(&h) != 1) return false;
        bool ok = true;
        for (int32_t y = 0; ok && y < h.Height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            memcpy(row.data(), packed.data() + (size_t)y * n, n);
            ok = V_PutBitmapRow(&h, row.data(), y, h.BytesPerLine) == (int)h.BytesPerLine;
        }
        return V_ReleaseBitmap(&h) == 1 && ok;
    }
    // The stored rows as packed rows of PixelBytes(Width) bytes.
    std::vector<uint8_t> Get() {
        const uint32_t n = PixelBytes(h.Width, h.BitsPerPixel);
        std::vector<uint8_t> out((size_t)n * h.Height), row(h.BytesPerLine);
        if (V_AccessBitmap(&h) != 1) return {};
        for (int32_t y = 0; y < h.Height; ++y) {
            if (V_GetBitmapRow(&h, row.data(), y, h.BytesPerLine) != (int)h.BytesPerLine) return {};
            memcpy(out.data() + (size_t)y * n, row.data(), n);
        }
        V_ReleaseBitmap(&h);
        return out;
    }
    BitmapHandle* operator->() { return &h; }
    BitmapHandle* get() { return &h; }

    BitmapHandle h;
    CallbackStore store;
};

// Packed rows of seeded random pixels, the spare bits of each row's last byte
// zero (so that rows compare as pixels).
inline std::vector<uint8_t> RandomRows(int32_t w, int32_t h, int32_t bpp, uint32_t seed) {
    const uint32_t n = PixelBytes(w, bpp);
    std::vector<uint8_t> rows = RandomBytes((size_t)n * h, seed);
    const uint32_t used = (uint32_t)(((int64_t)w * bpp) % 8);
    if (used)
        for (int32_t y = 0; y < h; ++y) rows[(size_t)y * n + n - 1] &= (uint8_t)(0xFF << (8 - used));
    return rows;
}

// Records the percents the calling thread's status callback hears; answers
// `stopWith` at call number `stopAt` (1 = the first call), 1 otherwise.
class ProgressRecorder {
public:
    explicit ProgressRecorder(int stopAt = 0, int stopWith = 0) : stopAt_(stopAt), stopWith_(stopWith) {
        set_status_callback(&Callback, (uintptr_t)this, &oldCallback_, &oldUser_);
    }
    ~ProgressRecorder() { set_status_callback(oldCallback_, oldUser_, nullptr, nullptr); }
    std::vector<int> percents;

private:
    static int Callback(int percent, uintptr_t user) {
        ProgressRecorder* self = (ProgressRecorder*)user;
        self->percents.push_back(percent);
        return (int)self->percents.size() == self->stopAt_ ? self->stopWith_ : 1;
    }
    int stopAt_, stopWith_;
    KernelStatusCallback oldCallback_ = nullptr;
    uintptr_t oldUser_ = 0;
};

// The percents the Overview's stepping gives: first, then after step i of n
// first + floor(i (last - first) / n).
inline std::vector<int> Stepping(int first, int last, int steps) {
    std::vector<int> v;
    for (int i = 0; i <= steps; ++i) v.push_back(first + (int)((int64_t)i * (last - first) / steps));
    return v;
}

}  // namespace geomkit
