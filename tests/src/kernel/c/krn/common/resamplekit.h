// Fixtures of the resampling and resize tests: bitmaps of the pixel formats
// they resample between, rows stored and read back without padding, and the
// test pictures as the kernel stores them.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "tests/support/pictures.h"

namespace resamplekit {

// A bitmap handle that frees what it holds.
struct Bitmap {
    BitmapHandle h{};
    Bitmap() = default;
    Bitmap(const Bitmap&) = delete;
    ~Bitmap() {
        if (h.Flags & BITMAP_ALLOCATED) V_FreeBitmap(&h);
    }
};

// The pixel formats resampled between (source and destination alike).
enum Format { BGR24, BGR48, BGRA32, BGRA64, GREY8_RAMP, GREY16, GREY16_SIGNED, GREY32 };

inline int Bits(Format f) {
    switch (f) {
    case BGR24: return 24;
    case BGR48: return 48;
    case BGRA32: return 32;
    case BGRA64: return 64;
    case GREY8_RAMP: return 8;
    case GREY32: return 32;
    default: return 16;
    }
}
inline int Channels(Format f) { return f == BGR24 || f == BGR48 ? 3 : f == BGRA32 || f == BGRA64 ? 4 : 1; }
inline int SampleBytes(Format f) { return Bits(f) / 8 / Channels(f); }

// An allocated bitmap of the format; palette, order and flags as the format says.
inline void Make(Bitmap* b, Format f, int w, int h) {
    BitmapHandle* p = &b->h;
    ASSERT_EQ(V_InitBitmap(p, 216, w, h, Bits(f)), 1);
    ASSERT_EQ(V_AllocateBitmap(p, 1), 1);
    if (f == GREY8_RAMP) {
        ASSERT_EQ(set_bitmap_grey_palette(p), 1);
    }
    if (f == GREY16 || f == GREY16_SIGNED || f == GREY32) p->Order = ORDER_GRAY;
    if (f == GREY16_SIGNED) p->Flags |= BITMAP_SIGNED;
}

// Stores rows of rowBytes bytes each (top row first) into stored rows 0, 1, ...
inline void PutRows(BitmapHandle* b, const uint8_t* data, size_t rowBytes) {
    ASSERT_EQ(V_AccessBitmap(b), 1);
    std::vector<uint8_t> row(b->BytesPerLine);
    for (int y = 0; y < b->Height; ++y) {
        memcpy(row.data(), data + (size_t)y * rowBytes, rowBytes);
        ASSERT_GE(V_PutBitmapRow(b, row.data(), y, b->BytesPerLine), 0);
    }
    V_ReleaseBitmap(b);
}

// The stored rows without padding (whole-byte depths).
inline std::vector<uint8_t> GetRows(BitmapHandle* b) {
    const size_t rowBytes = (size_t)b->Width * b->BitsPerPixel / 8;
    std::vector<uint8_t> out((size_t)b->Height * rowBytes), row(b->BytesPerLine);
    EXPECT_EQ(V_AccessBitmap(b), 1);
    for (int y = 0; y < b->Height; ++y) {
        EXPECT_GE(V_GetBitmapRow(b, row.data(), y, b->BytesPerLine), 0);
        memcpy(out.data() + y * rowBytes, row.data(), rowBytes);
    }
    V_ReleaseBitmap(b);
    return out;
}

struct Source {
    Format format;
    int width, height;
    std::vector<uint8_t> samples;  // rows without padding, as the bitmap stores them
};

// Pictures as the kernel stores them: ImageMagick's samples in blue-first
// order, 16-bit little-endian; the signed grey variant is v - 32768, the 32-bit
// one v x 65537.
inline bool LoadSource(const std::string& args, Format f, Source* s) {
    pictures::Picture p;
    const char* map = Channels(f) == 3 ? "bgr" : Channels(f) == 4 ? "bgra" : "gray";
    const int depth = SampleBytes(f) == 1 ? 8 : 16;
    if (!pictures::Load(args, map, &p, depth)) return false;
    s->format = f;
    s->width = p.width;
    s->height = p.height;
    s->samples = p.samples;
    if (f == GREY16_SIGNED) {
        for (size_t i = 0; i + 1 < s->samples.size(); i += 2) s->samples[i + 1] ^= 0x80;  // v - 32768
    } else if (f == GREY32) {
        std::vector<uint8_t> wide(s->samples.size() * 2);
        for (size_t i = 0; i + 1 < s->samples.size(); i += 2) {
            const uint32_t v = (s->samples[i] | s->samples[i + 1] << 8) * 65537u;
            memcpy(&wide[i * 2], &v, 4);
        }
        s->samples.swap(wide);
    }
    return true;
}

// A bitmap of the source's format and size holding its samples.
inline void MakeFrom(Bitmap* b, const Source& s) {
    Make(b, s.format, s.width, s.height);
    PutRows(&b->h, s.samples.data(), (size_t)s.width * Bits(s.format) / 8);
}

}  // namespace resamplekit
