// Fixtures of the store, copy, fill and pixel tests: bitmaps of every memory
// kind filled with rows of a real picture, rows read back, regions from masks,
// status callbacks that record what they hear, and case files for the host
// references (pixelpack.py unpacks the rows there).
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace storekit {

const int32_t DEPTHS[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64};

inline uint32_t pixel_row_bytes(int32_t width, int32_t depth) { return (uint32_t)(((int64_t)width * depth + 7) / 8); }

// Rows of BytesPerLine bytes whose pixel bytes repeat the stream (padding 0).
inline std::vector<uint8_t> StreamRows(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                                       int32_t depth, size_t start = 0) {
    const uint32_t rb = pixel_row_bytes(width, depth);
    const uint32_t bpl = (uint32_t)(((int64_t)width * depth + 31) / 32 * 4);
    std::vector<uint8_t> rows((size_t)bpl * height, 0);
    size_t k = start;
    for (int32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < rb; ++i) rows[(size_t)y * bpl + i] = stream[k++ % stream.size()];
    // Bits past the last pixel of a partial byte are padding too.
    const uint32_t spare = (uint32_t)(rb * 8 - (int64_t)width * depth);
    if (spare && depth != 12)
        for (int32_t y = 0; y < height; ++y) rows[(size_t)y * bpl + rb - 1] &= (uint8_t)(0xFF << spare);
    if (spare && depth == 12)
        for (int32_t y = 0; y < height; ++y) rows[(size_t)y * bpl + rb - 1] &= 0x0F;
    return rows;
}

// A caller's store served through the GetRow and PutRow slots.
struct CallbackStore {
    std::vector<uint8_t> bytes;
    int failRow = -1;        // a read of this row answers failCode
    int failPutRow = -1;     // a write of this row answers failCode
    int failCode = -7;
    int reads = 0, writes = 0;
};

inline int __stdcall store_get(BitmapHandle* b, void* buffer, int32_t row, uint32_t column, uint32_t count,
                               void* user) {
    CallbackStore* s = (CallbackStore*)user;
    ++s->reads;
    if (row == s->failRow) return s->failCode;
    memcpy(buffer, s->bytes.data() + pixel_byte_offset(b, (uint32_t)row, column), count);
    return (int)count;
}
inline int __stdcall store_put(BitmapHandle* b, void* buffer, int32_t row, uint32_t column, uint32_t count,
                               void* user) {
    CallbackStore* s = (CallbackStore*)user;
    ++s->writes;
    if (row == s->failPutRow) return s->failCode;
    memcpy(s->bytes.data() + pixel_byte_offset(b, (uint32_t)row, column), buffer, count);
    return (int)count;
}
inline int __stdcall store_allocate(BitmapHandle*, BitmapAllocInfo*, void*) { return 2; }

inline BitmapCallbacks StoreCallbacks(CallbackStore* store) {
    BitmapCallbacks c = {};
    c.StructSize = 44;
    c.UserData = store;
    c.Allocate = store_allocate;
    c.GetRow = store_get;
    c.PutRow = store_put;
    return c;
}

const char* const KINDS[] = {"mapped", "disk", "global", "callback", "tiled"};

// Allocates a described handle in a kind; the callback kind keeps its bytes in store.
inline int Allocate(BitmapHandle* h, const std::string& kind, CallbackStore* store) {
    if (kind == "mapped") return V_AllocateBitmap(h, 0x108);
    if (kind == "disk") return V_AllocateBitmap(h, 0x80);
    if (kind == "tiled") return bitmapkit::AllocateSmallTiles(h);
    const size_t size = (size_t)get_bitmap_data_size(h);
    if (kind == "global") {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 8);
        return attach_global_bitmap_data(h, block, 8, 0);
    }
    store->bytes.assign(size, 0);
    BitmapCallbacks c = StoreCallbacks(store);
    int result = V_SetBitmapCallbacks(h, &c);
    return result == 1 ? V_AllocateBitmap(h, 1) : result;
}

// All rows, BytesPerLine each.
inline bool PutRows(BitmapHandle* h, const std::vector<uint8_t>& rows) {
    if (V_AccessBitmap(h) != 1) return false;
    bool ok = true;
    for (int32_t y = 0; ok && y < h->Height; ++y)
        ok = V_PutBitmapRow(h, rows.data() + (size_t)y * h->BytesPerLine, y, h->BytesPerLine) == (int)h->BytesPerLine;
    V_ReleaseBitmap(h);
    return ok;
}
inline std::vector<uint8_t> GetRows(BitmapHandle* h) {
    std::vector<uint8_t> rows((size_t)h->BytesPerLine * h->Height);
    if (V_AccessBitmap(h) != 1) return {};
    for (int32_t y = 0; y < h->Height; ++y)
        if (V_GetBitmapRow(h, rows.data() + (size_t)y * h->BytesPerLine, y, h->BytesPerLine) != (int)h->BytesPerLine)
            rows.clear();
    V_ReleaseBitmap(h);
    return rows;
}

// A region of the set bytes of a width x height mask, or null.
inline BitmapRegion* RegionFromMask(const std::vector<uint8_t>& mask, int32_t width, int32_t height) {
    const RECT frame = {0, 0, width, height};
    RegionBuilder builder;
    if (region_builder_start(&builder, &frame) != 1) return nullptr;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width;) {
            if (!mask[(size_t)y * width + x]) {
                ++x;
                continue;
            }
            int32_t s = x;
            while (x < width && mask[(size_t)y * width + x]) ++x;
            region_builder_add_run(&builder, s, x);
        }
        if (region_builder_end_row(&builder) != 1) return nullptr;
    }
    region_builder_finish(&builder);
    return builder.region;
}

// The region of a bitmap as a Width x Height mask (point by point).
inline std::vector<uint8_t> RegionMask(const BitmapHandle* h) {
    std::vector<uint8_t> mask((size_t)h->Width * h->Height);
    for (int32_t y = 0; y < h->Height; ++y)
        for (int32_t x = 0; x < h->Width; ++x) mask[(size_t)y * h->Width + x] = (uint8_t)point_in_bitmap_region(h, y, x);
    return mask;
}

// Records the percentages a status callback hears; answers stopValue at stopAt.
struct Recorder {
    std::vector<int> heard;
    int stopAt = -1;
    int stopValue = 0;
};
inline int recording_callback(int percent, uintptr_t user) {
    Recorder* r = (Recorder*)user;
    r->heard.push_back(percent);
    return percent == r->stopAt ? r->stopValue : 1;
}
// Installs the recorder as the thread's status or copy status callback for its lifetime.
class ScopedRecorder {
public:
    ScopedRecorder(Recorder* recorder, bool copyStatus) : copy_(copyStatus) {
        if (copy_) set_copy_status_callback(recording_callback, (uintptr_t)recorder, &old_, &oldUser_);
        else set_status_callback(recording_callback, (uintptr_t)recorder, &old_, &oldUser_);
    }
    ~ScopedRecorder() {
        if (copy_) set_copy_status_callback(old_, oldUser_, nullptr, nullptr);
        else set_status_callback(old_, oldUser_, nullptr, nullptr);
    }

private:
    bool copy_;
    KernelStatusCallback old_ = nullptr;
    uintptr_t oldUser_ = 0;
};

// The percentages the stepping gives over n rows: 0, then after each row when it grew.
inline std::vector<int> ExpectedProgress(uint32_t n) {
    std::vector<int> out = {0};
    uint32_t percent = 0, carried = 0;
    for (uint32_t i = 0; i < n; ++i) {
        bool grew = 100 / n != 0;
        percent += 100 / n;
        carried += 100 % n;
        if (carried >= n) {
            carried -= n;
            ++percent;
            grew = true;
        }
        if (grew) out.push_back((int)percent);
    }
    return out;
}

// A JSON case file for a host reference: one object per line.
class CaseFile {
public:
    void Add(const std::string& json) { text_ += json + "\n"; }
    bool Write(const std::string& path) const {
        return host::WriteFile(path, std::vector<uint8_t>(text_.begin(), text_.end()));
    }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

inline std::string Q(const std::string& s) { return "\"" + s + "\""; }

// A fresh scratch folder for one test's files (host path).
inline std::string ScratchFolder(const std::string& name) {
    const std::string folder = host::ScratchDir() + "/" + name;
    host::Run("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
    return folder;
}

}  // namespace storekit
