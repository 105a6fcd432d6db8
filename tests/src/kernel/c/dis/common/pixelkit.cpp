/*
 * Turns one picture into bitmaps of many pixel layouts, and turns bitmaps and regions into cases
 * for a reference script. Make takes a Kind and a loaded Source, has Bitmap::Create allocate a
 * cleared handle, then packs the picture's 8- or 16-bit samples into its rows. RegionMask flattens
 * a region into one byte per pixel. Batch::Add appends raw bytes to one growing buffer and their
 * offsets to a JSON text, and Batch::Check writes both out and runs the script, so nothing is
 * compared before Check.
 */
#include "pixelkit.h"
#include <random>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/support/host.h"

namespace pixelkit {

// Starts with Free, so one object can be made again at another size. Memory is allocated and
// locked before h.pData is touched.
bool Bitmap::Create(int32_t width, int32_t height, int32_t bpp, int32_t order) {
    Free();
    if (V_InitBitmap(&h, BITMAP_HANDLE_SIZE, width, height, bpp) != 1) return false;
    // V_InitBitmap takes no order, so the field is filled in after it and before the allocation.
    h.Order = order;
    if (V_AllocateBitmap(&h, BITMAP_MEMORY_CONVENTIONAL) != 1 || V_AccessBitmap(&h) != 1) return false;
    // PutIndex and put12 change only part of a byte, and Batch::Add stores whole rows with their
    // padding, so the rows need a known start value. The cast keeps the product out of 32-bit
    // arithmetic.
    memset(h.pData, 0, (size_t)h.BytesPerLine * height);
    return true;
}

void Bitmap::Free() {
    // StructSize 0 marks a handle that holds nothing, the state left by the constructor and by the
    // memset below, so a second Free does nothing. Locks are given back before the memory is.
    if (!h.StructSize) return;
    while (h.nLockCount > 0) V_ReleaseBitmap(&h);
    V_FreeBitmap(&h);
    memset(&h, 0, sizeof h);
}

// Indexes are packed from the high bit down and may straddle two bytes. At 3 bits, pixel 2 takes
// bits 6, 7 and 8: index 5 (binary 101) sets 0x02 and clears 0x01 in byte 0, then sets 0x80 in
// byte 1. Clearing as well as setting lets a pixel be rewritten.
void Bitmap::PutIndex(int32_t x, int32_t y, uint32_t index) {
    const int32_t bpp = h.BitsPerPixel;
    uint8_t* row = Row(y);
    for (int32_t k = 0; k < bpp; ++k) {
        const uint32_t bit = (uint32_t)x * bpp + k;
        const uint8_t m = (uint8_t)(0x80 >> (bit & 7));
        if ((index >> (bpp - 1 - k)) & 1)
            row[bit >> 3] |= m;
        else
            row[bit >> 3] &= (uint8_t)~m;
    }
}

bool Bitmap::SetPalette(const std::vector<RGBQUAD>& entries) {
    return set_bitmap_palette(&h, entries.data(), (uint32_t)entries.size()) == 1;
}

// Entries that leave out the last two fields keep the defaults of Kind, lowBit 0 and highBit -1.
// The list is built on the first call, and the reference stays valid afterwards.
const std::vector<Kind>& AllKinds() {
    static const std::vector<Kind> kinds = {
        {"index1", 1, 0, 0},
        {"index2", 2, 0, 0},
        {"index3", 3, 0, 0},
        {"index4", 4, 0, 0},
        {"index5", 5, 0, 0},
        {"index6", 6, 0, 0},
        {"index7", 7, 0, 0},
        {"index8", 8, 0, 0},
        {"grey12", 12, 2, 0},
        {"grey12lut", 12, 2, BITMAP_USE_LUT},
        {"grey16", 16, 2, 0},
        {"grey16window", 16, 2, 0, 4, 11},
        {"grey16signed", 16, 2, BITMAP_SIGNED},
        {"rgb555", 16, 0, 0},
        {"bgr555", 16, 1, 0},
        {"rgb565", 16, 7, 0},
        {"rgb24", 24, 0, 0},
        {"bgr24", 24, 1, 0},
        {"order5_24", 24, 5, 0},
        {"rgba32", 32, 0, 0},
        {"bgra32", 32, 1, 0},
        {"rgb48", 48, 0, 0},
        {"bgr48", 48, 1, 0},
        {"rgba64", 64, 0, 0},
        {"bgra64", 64, 1, 0},
    };
    return kinds;
}

// Make takes width and height from bgr8 and uses them to index bgr16 too, so both must have the
// same size.
bool Source::Load(const std::string& picture) {
    return pictures::Load(picture, "bgr", &bgr8) && pictures::Load(picture, "bgr", &bgr16, 16);
}

namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// Two pixels share three bytes, low bits first. Samples 0xABC and 0x123 at j = 0 and 1 give the
// bytes BC 3A 12; the masks on p[1] keep the neighbour's half.
void put12(uint8_t* row, int32_t j, uint32_t s) {
    uint8_t* p = row + 3 * (j / 2);
    if (j % 2 == 0) {
        p[0] = (uint8_t)s;
        p[1] = (uint8_t)((p[1] & 0xF0) | ((s >> 8) & 0xF));
    } else {
        p[1] = (uint8_t)((p[1] & 0x0F) | ((s & 0xF) << 4));
        p[2] = (uint8_t)(s >> 4);
    }
}

}  // namespace

bool Make(const Kind& kind, const Source& source, Bitmap* out) {
    const pictures::Picture& p8 = source.bgr8;
    const pictures::Picture& p16 = source.bgr16;
    const int32_t w = p8.width, hgt = p8.height;
    if (!out->Create(w, hgt, kind.bpp, kind.order)) return false;
    BitmapHandle& h = out->h;
    h.Flags |= kind.flags;
    h.LowBit = kind.lowBit;
    h.HighBit = kind.highBit;
    // The seed depends on the kind alone, so the junk bits repeat from run to run.
    std::mt19937 rng(kind.bpp * 31 + kind.order);
    auto b8 = [&](int32_t x, int32_t y, int c) { return (uint32_t)p8.Row(y)[3 * x + c]; };
    auto b16 = [&](int32_t x, int32_t y, int c) {
        const uint8_t* q = p16.Row(y) + 6 * x + 2 * c;
        return (uint32_t)(q[0] | (q[1] << 8));
    };
    // The weights 1, 5 and 2 add up to 8 and the 4 rounds: blue 10, green 20, red 30 give 174 >> 3
    // = 21.
    auto grey8 = [&](int32_t x, int32_t y) { return (b8(x, y, 0) + 5 * b8(x, y, 1) + 2 * b8(x, y, 2) + 4) >> 3; };
    auto grey16 = [&](int32_t x, int32_t y) { return (b16(x, y, 0) + 5 * b16(x, y, 1) + 2 * b16(x, y, 2) + 4) >> 3; };

    if (kind.bpp <= 8) {
        // Indexes from the grey level's top bits (the 3-3-2 colour bits at 8), the
        // palette the mean colour of each index; at 8 bits pairs of entries share
        // a colour.
        const uint32_t n = 1u << kind.bpp;
        std::vector<uint64_t> sum(n * 3), count(n);
        auto index = [&](int32_t x, int32_t y) -> uint32_t {
            // Red 200, green 100, blue 50 give 6 << 5 | 3 << 2 | 0 = 204.
            if (kind.bpp == 8) return (b8(x, y, 2) >> 5) << 5 | (b8(x, y, 1) >> 5) << 2 | b8(x, y, 0) >> 6;
            return grey8(x, y) >> (8 - kind.bpp);
        };
        for (int32_t y = 0; y < hgt; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t i = index(x, y);
                out->PutIndex(x, y, i);
                for (int c = 0; c < 3; ++c) sum[3 * i + c] += b8(x, y, c);
                ++count[i];
            }
        std::vector<RGBQUAD> pal(n);
        for (uint32_t i = 0; i < n; ++i) {
            // An index no pixel uses would divide by zero; it gets divisor 1 here and a made-up
            // colour below.
            const uint64_t k = count[i] ? count[i] : 1;
            pal[i] = {(BYTE)(sum[3 * i] / k), (BYTE)(sum[3 * i + 1] / k), (BYTE)(sum[3 * i + 2] / k), 0};
            if (!count[i]) pal[i] = {(BYTE)i, (BYTE)(255 - i), (BYTE)(i * 7), 0};
        }
        // Entries 0 and 1 up to 94 and 95 become pairs. The pixels are already written and keep
        // their own index, so two different indexes can mean one colour.
        if (kind.bpp == 8)
            for (uint32_t i = 1; i < 96; i += 2) pal[i] = pal[i - 1];
        return out->SetPalette(pal);
    }
    if (kind.flags & BITMAP_USE_LUT) {
        const uint32_t n = 1u << kind.bpp;
        h.pLUT = static_cast<RGBQUAD*>(kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, n, sizeof(RGBQUAD), "test"));
        if (!h.pLUT) return false;
        h.LUTLength = n;
        for (uint32_t i = 0; i < n; ++i) h.pLUT[i] = {(BYTE)(i >> 4), (BYTE)rng(), (BYTE)(255 - (i >> 4)), 0};
    }
    for (int32_t y = 0; y < hgt; ++y) {
        uint8_t* row = out->Row(y);
        for (int32_t x = 0; x < w; ++x) {
            // Drawn once per pixel, used or not. It fills bits that carry no colour: those outside
            // the grey window, the top bit of 5-5-5, and the fourth byte or word.
            const uint32_t junk = rng();
            switch (kind.bpp) {
            case 12: put12(row, x, grey16(x, y) >> 4); break;
            case 16:
                if (kind.order == 2) {
                    uint32_t s = grey16(x, y);
                    // The top eight bits move to bits 4 to 11 and junk surrounds them: 0xAB12
                    // becomes 0x0AB0 plus junk in the lowest and highest four bits.
                    if (kind.highBit == 11) s = ((s >> 8) << 4) | (junk & 0xF00F);
                    // Flipping the top bit maps 0 to -32768 and 0x8000 to 0 when read as signed,
                    // so the grey order is kept.
                    if (kind.flags & BITMAP_SIGNED) s ^= 0x8000;
                    put16(row + 2 * x, s);
                } else {
                    const uint32_t b = b8(x, y, 0), g = b8(x, y, 1), r = b8(x, y, 2);
                    uint32_t v;
                    if (kind.order == 0)
                        v = (b >> 3) << 10 | (g >> 3) << 5 | r >> 3 | (junk & 0x8000);
                    else if (kind.order == 1)
                        v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3 | (junk & 0x8000);
                    else
                        v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
                    put16(row + 2 * x, v);
                }
                break;
            case 24:
            case 32: {
                const int bytes = kind.bpp / 8;
                // Order 0 stores red first by reading the samples backwards; the other orders, 5
                // included, store blue first.
                for (int c = 0; c < 3; ++c) row[bytes * x + c] = (uint8_t)b8(x, y, kind.order == 0 ? 2 - c : c);
                if (bytes == 4) row[4 * x + 3] = (uint8_t)junk;
                break;
            }
            default: {
                const int words = kind.bpp / 16;
                for (int c = 0; c < 3; ++c) put16(row + 2 * (words * x + c), b16(x, y, kind.order == 0 ? 2 - c : c));
                if (words == 4) put16(row + 8 * x + 6, junk);
            }
            }
        }
    }
    return true;
}

// A null region marks every pixel. A row whose query fails stays zero.
std::vector<uint8_t> RegionMask(const BitmapRegion* region, int32_t width, int32_t height) {
    std::vector<uint8_t> mask((size_t)width * height);
    for (int32_t y = 0; y < height; ++y) {
        if (!region) {
            memset(&mask[(size_t)y * width], 1, width);
            continue;
        }
        const int32_t* row;
        uint32_t n;
        if (get_region_row(region, y, &row, &n) != 1) continue;
        // Boundaries come in pairs, left included and right excluded, and are cut to the frame:
        // {2, 5} at width 4 marks columns 2 and 3.
        for (uint32_t i = 0; i + 1 < n; i += 2)
            for (int32_t x = std::max(row[i], 0); x < std::min(row[i + 1], width); ++x) mask[(size_t)y * width + x] = 1;
    }
    return mask;
}

std::vector<uint8_t> RegionMask(const BitmapHandle& bitmap) {
    return RegionMask(bitmap.pRegion, bitmap.Width, bitmap.Height);
}

// The offset is taken before the bytes go in: with 100 bytes stored, 24 more are recorded as
// [100,24]. Empty data still gets its key, with length 0.
void Batch::Blob(const void* p, size_t n, const char* key) {
    entry_ += ",\"" + std::string(key) + "\":[" + std::to_string(data_.size()) + "," + std::to_string(n) + "]";
    if (n) data_.insert(data_.end(), (const uint8_t*)p, (const uint8_t*)p + n);
}

// Blob appends to entry_, so the object stays open until all four blobs are in. params is pasted
// as it is and must be JSON already.
void Batch::Add(const std::string& params, const BitmapHandle& b, const std::vector<uint8_t>& mask) {
    entry_ = "{\"params\":" + params;
    for (auto f : {std::make_pair("width", (int64_t)b.Width), std::make_pair("height", (int64_t)b.Height),
                   std::make_pair("bpp", (int64_t)b.BitsPerPixel), std::make_pair("order", (int64_t)b.Order),
                   std::make_pair("flags", (int64_t)b.Flags), std::make_pair("low", (int64_t)b.LowBit),
                   std::make_pair("high", (int64_t)b.HighBit), std::make_pair("stride", (int64_t)b.BytesPerLine),
                   std::make_pair("ncolors", (int64_t)b.nColors), std::make_pair("vp", (int64_t)b.ViewPerspective)})
        entry_ += ",\"" + std::string(f.first) + "\":" + std::to_string(f.second);
    Blob(b.pData, b.pData ? (size_t)b.BytesPerLine * b.Height : 0, "data");
    Blob(b.pPalette, b.BitsPerPixel <= 8 && b.pPalette ? 4 * (size_t)b.nColors : 0, "palette");
    Blob(b.pLUT, b.pLUT ? 4 * (size_t)b.LUTLength : 0, "lut");
    Blob(mask.data(), mask.size(), "mask");
    // The closing bracket is left to Check, which adds it to a copy.
    json_ += (count_++ ? ",\n" : "[\n") + entry_ + "}";
}

// Files are named after the batch, so batches sharing a name overwrite each other's. They are
// deleted only when the script succeeds; after a failure they remain for inspection.
void Batch::Check(const std::string& script) {
    const std::string base = host::ScratchDir() + "/" + name_;
    const std::string text = count_ ? json_ + "\n]" : "[]";
    ASSERT_TRUE(host::WriteFile(base + ".json", std::vector<uint8_t>(text.begin(), text.end())));
    ASSERT_TRUE(host::WriteFile(base + ".bin", data_));
    std::string output;
    const int status = reference::Run(script, host::Quote(base + ".json") + " " + host::Quote(base + ".bin"), &output);
    EXPECT_EQ(status, 0) << script << " " << name_ << ": " << output;
    if (status == 0) {
        DeleteFileW(host::WinPath(base + ".json").c_str());
        DeleteFileW(host::WinPath(base + ".bin").c_str());
    }
}

// Each field is written with a leading comma and the first comma is cut off at the end. Texts are
// not escaped.
std::string Params(std::initializer_list<std::pair<const char*, int64_t>> fields, const std::string& op,
                   const std::string& role) {
    std::string s;
    if (!op.empty()) s += ",\"op\":\"" + op + "\"";
    if (!role.empty()) s += ",\"role\":\"" + role + "\"";
    for (const auto& f : fields) s += ",\"" + std::string(f.first) + "\":" + std::to_string(f.second);
    return "{" + (s.empty() ? s : s.substr(1)) + "}";
}

}  // namespace pixelkit
