// Fixtures of the tests of regions made from pixels: bitmaps of every depth
// and layout made from an ImageMagick picture, hand-drawn bitmaps, and the
// batch of cases (bitmap bytes, operation, region as a mask) that a host
// reference decodes and checks.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "tests/support/pictures.h"

namespace pixelkit {

// An allocated bitmap owned by a test (locked once; freed with it).
class Bitmap {
public:
    Bitmap() { memset(&h, 0, sizeof h); }
    ~Bitmap() { Free(); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    // Width x height at the depth and order, cleared; false when it cannot be made.
    bool Create(int32_t width, int32_t height, int32_t bpp, int32_t order);
    void Free();
    uint8_t* Row(int32_t y) { return h.pData + (size_t)y * h.BytesPerLine; }
    // Sets pixel (x, y) of a packed bitmap of 1 to 8 bits to the index.
    void PutIndex(int32_t x, int32_t y, uint32_t index);
    bool SetPalette(const std::vector<RGBQUAD>& entries);
    BitmapHandle h;
};

// A bitmap layout: depth, order and the grey fields that go with it.
struct Kind {
    const char* name;
    int32_t bpp;
    int32_t order;
    uint32_t flags;  // BITMAP_SIGNED, BITMAP_USE_LUT (with an 8-bit look-up table)
    int32_t lowBit = 0;
    int32_t highBit = -1;
};
// Every depth: palette depths 1 to 8; grey 12 and 16 bits (full window, a window
// with junk outside it, signed, through an 8-bit look-up table); 5-5-5 and 5-6-5;
// 24, 32, 48 and 64 bits in their orders.
const std::vector<Kind>& AllKinds();

// The 8- and 16-bit blue, green, red samples of an ImageMagick picture.
struct Source {
    pictures::Picture bgr8, bgr16;
    bool Load(const std::string& picture);
};
// The bitmap of the kind made from the source (palettes from the picture's
// colours, with duplicate entries at 8 bits; grey from the 16-bit samples).
bool Make(const Kind& kind, const Source& source, Bitmap* out);

// Pixels of the bitmap's region (or of the whole bitmap without one) as one byte
// each, in its Width x Height frame.
std::vector<uint8_t> RegionMask(const BitmapHandle& bitmap);
std::vector<uint8_t> RegionMask(const BitmapRegion* region, int32_t width, int32_t height);

// Cases for a host reference: per case a JSON object of parameters, the
// bitmap's layout fields (ViewPerspective among them), its rows (none for a
// handle without data), palette and look-up table, and the region it was given
// as a mask (or a mask of the caller's). Written in one file and checked by one
// run of the script.
class Batch {
public:
    explicit Batch(std::string name) : name_(std::move(name)) {}
    void Add(const std::string& params, const BitmapHandle& bitmap, const std::vector<uint8_t>& mask);
    void Add(const std::string& params, const BitmapHandle& bitmap) { Add(params, bitmap, RegionMask(bitmap)); }
    size_t size() const { return count_; }
    // Writes the batch and runs the script over it; a failure fails the test.
    void Check(const std::string& script);

private:
    void Blob(const void* p, size_t n, const char* key);
    std::string name_, json_, entry_;
    std::vector<uint8_t> data_;
    size_t count_ = 0;
};

// A JSON object text of integer fields, with "op" and "role" texts when given.
std::string Params(std::initializer_list<std::pair<const char*, int64_t>> fields, const std::string& op = "",
                   const std::string& role = "");

}  // namespace pixelkit
