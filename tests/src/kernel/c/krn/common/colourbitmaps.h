// Bitmaps for the colour-reduction tests: made from rows (the host pictures or
// hand-built ones), read back, given a failing row read, and the calling
// thread's status callback recorded.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/support/pictures.h"

namespace colourkit {

inline uint32_t Stride(int32_t width, int32_t bits) { return (uint32_t)(((int64_t)width * bits + 31) / 32 * 4); }

// An allocated bitmap holding rows (tight rows of `rowBytes` each, or whole
// stored rows when rowBytes is 0), with a palette of 256 entries for 1 to 8 bits
// when one is given.
inline void Make(BitmapHandle* b, int32_t width, int32_t height, int32_t bits, int32_t order,
                 const std::vector<uint8_t>& rows, uint32_t rowBytes = 0, const RGBQUAD* palette = nullptr) {
    ASSERT_EQ(V_InitBitmap(b, 216, width, height, bits), 1);
    b->Order = order;
    ASSERT_EQ(V_AllocateBitmap(b, 1), 1);
    if (palette) {
        ASSERT_EQ(set_bitmap_palette(b, palette, 256), 1);
    }
    if (!rowBytes) rowBytes = b->BytesPerLine;
    ASSERT_GE(rows.size(), (size_t)rowBytes * height);
    std::vector<uint8_t> row(b->BytesPerLine, 0);
    ASSERT_EQ(V_AccessBitmap(b), 1);
    for (int32_t y = 0; y < height; ++y) {
        memcpy(row.data(), rows.data() + (size_t)y * rowBytes, rowBytes < b->BytesPerLine ? rowBytes : b->BytesPerLine);
        ASSERT_GT(V_PutBitmapRow(b, row.data(), y, b->BytesPerLine), 0);
    }
    ASSERT_EQ(V_ReleaseBitmap(b), 1);
}

// The picture's rows (24-bit, blue first) converted to another depth and order
// by the row engine, in stored rows.
inline std::vector<uint8_t> ConvertedRows(const pictures::Picture& p, int32_t bits, int32_t order) {
    const uint32_t stride = Stride(p.width, bits);
    std::vector<uint8_t> out((size_t)stride * p.height), row(Stride(p.width, 24) + stride);
    for (int y = 0; y < p.height; ++y) {
        memcpy(row.data(), p.Row(y), (size_t)p.width * 3);
        EXPECT_EQ(convert_row_buffer(row.data(), p.width, 24, bits, 1, order, nullptr, nullptr, nullptr, 0, -1, -1, 0,
                                     nullptr),
                  1);
        memcpy(out.data() + (size_t)y * stride, row.data(), stride);
    }
    return out;
}

// Every stored row of a bitmap.
inline std::vector<uint8_t> Rows(BitmapHandle* b) {
    std::vector<uint8_t> out((size_t)b->BytesPerLine * b->Height);
    EXPECT_EQ(V_AccessBitmap(b), 1);
    for (int32_t y = 0; y < b->Height; ++y)
        EXPECT_GT(V_GetBitmapRow(b, out.data() + (size_t)y * b->BytesPerLine, y, b->BytesPerLine), 0);
    EXPECT_EQ(V_ReleaseBitmap(b), 1);
    return out;
}

// A copy of count entries in a global block, as bitmaps hold look-up tables.
template <typename T>
T* GlobalTable(const std::vector<T>& entries) {
    T* t = (T*)global_block_alloc((uint32_t)entries.size(), sizeof(T), L"test");
    if (t) memcpy(t, entries.data(), entries.size() * sizeof(T));
    return t;
}

// A callback record whose row reads fail with an error from a given row on.
struct FailingReads {
    static int& FromRow() {
        static int row = 0;
        return row;
    }
    static int __stdcall GetRow(BitmapHandle*, void*, int32_t row, uint32_t, uint32_t, void*) {
        return row >= FromRow() ? -7 : 0;
    }
    static void Attach(BitmapHandle* b, int fromRow) {
        FromRow() = fromRow;
        BitmapCallbacks c = {};
        c.StructSize = BITMAP_CALLBACKS_SIZE;
        c.GetRow = GetRow;
        ASSERT_EQ(V_SetBitmapCallbacks(b, &c), 1);
    }
};

// Records the percentages the calling thread's status callback hears and
// answers stop (a value other than 1) at one of them; restores the old callback.
class ProgressRecorder {
public:
    explicit ProgressRecorder(int stopAt = -1, int answer = 0) : stopAt_(stopAt), answer_(answer) {
        set_status_callback(Callback, (uintptr_t)this, &oldCallback_, &oldUser_);
    }
    ~ProgressRecorder() { set_status_callback(oldCallback_, oldUser_, nullptr, nullptr); }
    const std::vector<int>& Seen() const { return seen_; }

private:
    static int Callback(int percent, uintptr_t user) {
        ProgressRecorder* self = (ProgressRecorder*)user;
        self->seen_.push_back(percent);
        return (int)self->seen_.size() - 1 == self->stopAt_ ? self->answer_ : 1;
    }
    int stopAt_, answer_;
    std::vector<int> seen_;
    KernelStatusCallback oldCallback_ = nullptr;
    uintptr_t oldUser_ = 0;
};

// 0, then the percentages after each of `rows` rows when they grew, ending at 100.
inline std::vector<int> ExpectedProgress(int rows) {
    std::vector<int> out = {0};
    int last = 0;
    for (int k = 1; k <= rows; ++k) {
        const int p = 100 * k / rows;
        if (p != last || 100 / rows != 0) out.push_back(p);
        last = p;
    }
    return out;
}

}  // namespace colourkit
