// Region masks and painting on a logo: DIB: the kernel's 1-bit masks and the
// cached GDI mask against the numpy threshold mask they were made from, XOR
// highlights painted twice, frames of every phase against a numpy model of
// the stripe pattern, masks turned back into regions, GDI failures that leave
// nothing behind, and the refusals of bad arguments.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <functional>
#include <string>
#include <vector>
#include "pixelkit.h"
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/dis/common/regiongdi.h"
#include "src/kernel/c/dis/common/regionmask.h"
#include "src/kernel/c/dis/common/regionturn.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/fill.h"
#include "src/kernel/c/krn/common/palette.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

const char kScript[] = "tests/src/kernel/c/dis/common/regionmask_ref.py";

// A 32-bit top-down DIB section selected into a memory device context of the
// test's own (not counted: only the kernel's objects are).
struct Dib {
    int w = 0, h = 0;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint8_t* bits = nullptr;
    Dib(int width, int height) : w(width), h(height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint8_t*>(p);
        dc = CreateCompatibleDC(nullptr);
        previous = SelectObject(dc, bitmap);
    }
    ~Dib() {
        SelectObject(dc, previous);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    size_t size() const { return (size_t)w * h * 4; }
    std::vector<uint8_t> Pixels() const {
        GdiFlush();
        return std::vector<uint8_t>(bits, bits + size());
    }
    void Put(const std::vector<uint8_t>& pixels) {
        GdiFlush();
        memcpy(bits, pixels.data(), size());
    }
};

// logo: as blue, green, red, 0 and its numpy threshold mask (grey > 128).
struct Logo {
    pictures::Picture bgra;
    Mask mask;
    std::string maskFile;
    bool Load() {
        return pictures::Load("logo:", "bgra", &bgra) && PictureMask("logo:", 128, &mask, &maskFile) &&
               mask.w == bgra.width && mask.h == bgra.height;
    }
    std::vector<uint8_t> Pixels() const {
        std::vector<uint8_t> p(bgra.samples);
        for (size_t i = 3; i < p.size(); i += 4) p[i] = 0;
        return p;
    }
};

const Logo& TheLogo() {
    static Logo logo;
    static const bool loaded = logo.Load();
    (void)loaded;
    return logo;
}

#define REQUIRE_LOGO()                                                            \
    REQUIRE_REFERENCE();                                                          \
    const Logo& logo = TheLogo();                                                 \
    if (logo.mask.w == 0) GTEST_SKIP() << "ImageMagick or the reference failed"; \
    do {                                                                          \
    } while (0)

// The pixel of a packed 1-bit row.
bool Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The GDI mask bitmap as one byte per pixel.
Mask GdiMask(HBITMAP mask, const RECT& box) {
    BITMAP info = {};
    GetObject(mask, sizeof info, &info);
    Mask m(box.left, box.top, info.bmWidth, info.bmHeight);
    std::vector<uint8_t> packed((size_t)info.bmWidthBytes * info.bmHeight);
    GetBitmapBits(mask, (LONG)packed.size(), packed.data());
    for (int y = 0; y < info.bmHeight; ++y)
        for (int x = 0; x < info.bmWidth; ++x) m.bits[(size_t)y * m.w + x] = Bit(&packed[(size_t)y * info.bmWidthBytes], x);
    return m;
}

// Refuses every counted creation of one kind while installed.
struct Refuse {
    static GdiCreation kind;
    GdiRefusalHook previous;
    explicit Refuse(GdiCreation k) {
        kind = k;
        previous = set_gdi_refusal_hook([](GdiCreation call, uint32_t) { return call == kind ? 1 : 0; });
    }
    ~Refuse() { set_gdi_refusal_hook(previous); }
};
GdiCreation Refuse::kind;

struct LogoBitmap : TestBitmap {
    explicit LogoBitmap(const Logo& logo, int32_t perspective = 1) : TestBitmap(logo.mask.w, logo.mask.h, perspective) {
        h.pRegion = FromMask(logo.mask);
    }
};

}  // namespace

// V_CreateMaskFromBitmapRegion: index 1 exactly where numpy's mask is set; the
// cached GDI mask of region_mask_bitmap likewise, for transforms whose effect
// on the mask is plain (offsets, flips, whole scales), in the mapped box.
TEST(RegionMask, MasksEqualTheNumpyMask) {
    REQUIRE_LOGO();
    LogoBitmap bitmap(logo);
    ASSERT_NE(nullptr, bitmap.h.pRegion);

    pixelkit::Bitmap mask;
    ASSERT_EQ(1, V_CreateMaskFromBitmapRegion(&bitmap.h, &mask.h, 216));
    ASSERT_EQ(1, V_AccessBitmap(&mask.h));
    EXPECT_EQ(1, mask.h.BitsPerPixel);
    EXPECT_EQ(nullptr, mask.h.pRegion);
    size_t wrong = 0;
    for (int32_t y = 0; y < logo.mask.h; ++y)
        for (int32_t x = 0; x < logo.mask.w; ++x) wrong += Bit(mask.Row(y), x) != logo.mask.at(x, y);
    EXPECT_EQ(0u, wrong);

    const int32_t h = logo.mask.h;
    struct {
        RegionTransform t;
        std::function<bool(int32_t, int32_t)> expected;  // in the transform's coordinates
    } cases[] = {
        {{1, 1, 1, 1, 1, 0, 0}, [&](int32_t x, int32_t y) { return logo.mask.at(x, y); }},
        {{1, 1, 1, 1, 1, 30, -20}, [&](int32_t x, int32_t y) { return logo.mask.at(x - 30, y + 20); }},
        {{4, 1, 1, 1, 1, 0, 0}, [&](int32_t x, int32_t y) { return logo.mask.at(x, h - 1 - y); }},
        {{4, 2, 1, 3, 1, 5, 7}, [&](int32_t x, int32_t y) { return logo.mask.at((x - 5) / 2, h - 1 - (y - 7) / 3); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(1, region_mask_bitmap(&bitmap.h, &c.t));
        ASSERT_NE(nullptr, bitmap.h.pRegion->hMask);
        RECT box;
        ASSERT_EQ(1, get_region_bounds(&bitmap.h, &c.t, &box));
        const Mask made = GdiMask(bitmap.h.pRegion->hMask, box);
        ASSERT_EQ(box.right - box.left, made.w);
        ASSERT_EQ(box.bottom - box.top, made.h);
        wrong = 0;
        for (int32_t y = box.top; y < box.bottom; ++y)
            for (int32_t x = box.left; x < box.right; ++x) wrong += made.at(x, y) != c.expected(x, y);
        EXPECT_EQ(0u, wrong) << c.t.ViewPerspective << " " << c.t.XNumerator << " " << c.t.XOffset;
    }

    // A quarter turn: the mask holds the region the kernel's own turn gives.
    const RegionTransform turned = {6, 1, 1, 1, 1, 0, 0};
    ASSERT_EQ(1, region_mask_bitmap(&bitmap.h, &turned));
    Owned expected;
    ASSERT_EQ(1, clone_region(expected.out(), bitmap.h.pRegion));
    ASSERT_EQ(1, region_to_transform_space(&bitmap.h, &turned, expected));
    RECT box;
    ASSERT_EQ(1, get_region_bounds(&bitmap.h, &turned, &box));
    Owned back(FromMask(GdiMask(bitmap.h.pRegion->hMask, box)));
    EXPECT_TRUE(Same(back, expected));
}

// The highlight XORs the colour inside the region only, at the mapped place;
// a second paint restores the picture byte for byte. The cached mask is kept
// while only the offsets change and rebuilt for another scale.
TEST(RegionMask, HighlightTwiceRestoresThePicture) {
    REQUIRE_LOGO();
    LogoBitmap bitmap(logo);
    Dib dib(logo.mask.w + 40, logo.mask.h + 40);
    const std::vector<uint8_t> original = [&] {
        std::vector<uint8_t> p(dib.size(), 0x5A);
        const std::vector<uint8_t> logoPixels = logo.Pixels();
        for (int y = 0; y < logo.mask.h; ++y)
            memcpy(&p[(size_t)y * dib.w * 4], &logoPixels[(size_t)y * logo.mask.w * 4], (size_t)logo.mask.w * 4);
        return p;
    }();
    const COLORREF colour = RGB(0x35, 0xC9, 0x81);
    const uint8_t bgr[3] = {0x81, 0xC9, 0x35};
    struct {
        RegionTransform t;
        int dx, dy;
        bool sameMask;
    } cases[] = {{{1, 1, 1, 1, 1, 0, 0}, 0, 0, false}, {{1, 1, 1, 1, 1, 17, 25}, 17, 25, true},
                 {{1, 1, 1, 1, 1, -3, 9}, -3, 9, true}};
    HBITMAP cached = nullptr;
    for (const auto& c : cases) {
        dib.Put(original);
        ASSERT_EQ(1, V_PaintBitmapRegion(dib.dc, &bitmap.h, &c.t, colour));
        if (c.sameMask) {
            EXPECT_EQ(cached, bitmap.h.pRegion->hMask) << c.dx;
        }
        cached = bitmap.h.pRegion->hMask;
        const std::vector<uint8_t> once = dib.Pixels();
        size_t wrong = 0;
        for (int y = 0; y < dib.h; ++y)
            for (int x = 0; x < dib.w; ++x)
                for (int k = 0; k < 3; ++k) {
                    const size_t i = ((size_t)y * dib.w + x) * 4 + k;
                    const uint8_t want = logo.mask.at(x - c.dx, y - c.dy) ? original[i] ^ bgr[k] : original[i];
                    wrong += once[i] != want;
                }
        EXPECT_EQ(0u, wrong) << c.dx << "," << c.dy;
        ASSERT_EQ(1, V_PaintBitmapRegion(dib.dc, &bitmap.h, &c.t, colour));
        EXPECT_TRUE(dib.Pixels() == original) << c.dx << "," << c.dy;
    }
    const RegionTransform doubled = {1, 2, 1, 2, 1, 0, 0};
    ASSERT_EQ(1, V_PaintBitmapRegion(dib.dc, &bitmap.h, &doubled, colour));
    EXPECT_NE(cached, bitmap.h.pRegion->hMask);
    EXPECT_EQ(2, bitmap.h.pRegion->MaskTransform.XNumerator);

    // A bitmap without a region paints nothing.
    TestBitmap plain(logo.mask.w, logo.mask.h);
    dib.Put(original);
    EXPECT_EQ(1, V_PaintBitmapRegion(dib.dc, &plain.h, nullptr, colour));
    EXPECT_TRUE(dib.Pixels() == original);
}

// Frames of the logo region for phases -3..9, through both entries, and of
// small shapes (one pixel, a diagonal line), checked by the numpy model of the
// diagonal neighbours and the pattern rows.
TEST(RegionMask, FramesMatchTheNumpyModel) {
    REQUIRE_LOGO();
    LogoBitmap bitmap(logo);
    Dib dib(logo.mask.w, logo.mask.h);
    const std::vector<uint8_t> original = logo.Pixels();
    std::string cases = "[";
    int count = 0;
    auto record = [&](const std::string& maskFile, int phase, const RECT* clip) {
        const std::string base = host::ScratchDir() + "/frame-" + std::to_string(count);
        ASSERT_TRUE(host::WriteFile(base + ".after", dib.Pixels()));
        cases += std::string(count++ ? ",\n" : "\n") + "{\"mask\":\"" + maskFile + "\",\"before\":\"" + base +
                 ".before\",\"after\":\"" + base + ".after\",\"w\":" + std::to_string(dib.w) +
                 ",\"h\":" + std::to_string(dib.h) + ",\"phase\":" + std::to_string(phase) + ",\"clip\":" +
                 (clip ? "[" + std::to_string(clip->left) + "," + std::to_string(clip->top) + "," +
                             std::to_string(clip->right) + "," + std::to_string(clip->bottom) + "]"
                       : "null") +
                 "}";
        ASSERT_TRUE(host::WriteFile(base + ".before", original));
    };
    for (int phase = -3; phase <= 9; ++phase) {
        dib.Put(original);
        ASSERT_EQ(1, V_FrameBitmapRegion(dib.dc, &bitmap.h, nullptr, phase));
        record(logo.maskFile, phase, nullptr);
    }
    // Through a GDI region of the caller's, cut to a rectangle.
    HRGN rgn = nullptr;
    ASSERT_EQ(1, V_GetBitmapRegionHandle(&bitmap.h, nullptr, &rgn));
    const RECT cut = {100, 60, 420, 300};
    for (int phase : {2, 5}) {
        dib.Put(original);
        ASSERT_EQ(1, V_FrameRegion(dib.dc, rgn, &cut, phase));
        record(logo.maskFile, phase, &cut);
    }
    counted_DeleteObject(rgn);

    // One pixel, and a diagonal line along each diagonal.
    Mask shapes[3] = {Mask(0, 0, dib.w, dib.h), Mask(0, 0, dib.w, dib.h), Mask(0, 0, dib.w, dib.h)};
    shapes[0].fill(RECT{50, 40, 51, 41});
    for (int i = 0; i < 20; ++i) {
        shapes[1].fill(RECT{30 + i, 30 + i, 31 + i, 31 + i});
        shapes[2].fill(RECT{90 - i, 30 + i, 91 - i, 31 + i});
    }
    for (int s = 0; s < 3; ++s) {
        const std::string file = host::ScratchDir() + "/frame-shape-" + std::to_string(s) + ".mask";
        ASSERT_TRUE(host::WriteFile(file, shapes[s].bits));
        TestBitmap small(dib.w, dib.h);
        small.h.pRegion = FromMask(shapes[s]);
        for (int phase : {0, 1}) {
            dib.Put(original);
            ASSERT_EQ(1, V_FrameBitmapRegion(dib.dc, &small.h, nullptr, phase));
            record(file, phase, nullptr);
        }
    }
    cases += "\n]\n";
    const std::string file = host::ScratchDir() + "/frames.json";
    ASSERT_TRUE(host::WriteFile(file, std::vector<uint8_t>(cases.begin(), cases.end())));
    EXPECT_REFERENCE(kScript, "frames " + host::Quote(file));
}

// A mask made from a region gives the same region back: through the grey mask
// as made, with its palette descending from white, converted from 24 bits, and
// in a transform's coordinates.
TEST(RegionMask, MasksBackToRegions) {
    REQUIRE_LOGO();
    LogoBitmap bitmap(logo);
    pixelkit::Bitmap mask;
    ASSERT_EQ(1, V_CreateMaskFromBitmapRegion(&bitmap.h, &mask.h, 216));
    ASSERT_EQ(1, V_AccessBitmap(&mask.h));

    TestBitmap target(logo.mask.w, logo.mask.h);
    ASSERT_EQ(1, V_SetBitmapRegionFromMask(&target.h, nullptr, &mask.h, 1));
    EXPECT_TRUE(Same(target.h.pRegion, bitmap.h.pRegion));
    EXPECT_EQ(nullptr, mask.h.pRegion) << "the caller's mask is not changed";

    // White and black exchanged in the palette and in the pixels.
    pixelkit::Bitmap inverse;
    ASSERT_TRUE(inverse.Create(logo.mask.w, logo.mask.h, 1, 0));
    ASSERT_TRUE(inverse.SetPalette({{255, 255, 255, 0}, {0, 0, 0, 0}}));
    for (int32_t y = 0; y < logo.mask.h; ++y)
        for (int32_t x = 0; x < logo.mask.w; ++x) inverse.PutIndex(x, y, !logo.mask.at(x, y));
    ASSERT_EQ(2, V_IsGrayscaleBitmap(&inverse.h));
    ASSERT_EQ(1, V_SetBitmapRegionFromMask(&target.h, nullptr, &inverse.h, 1));
    EXPECT_TRUE(Same(target.h.pRegion, bitmap.h.pRegion));

    // 24 bits: white inside, logo colours (never pure white) outside.
    pixelkit::Bitmap colour;
    ASSERT_TRUE(colour.Create(logo.mask.w, logo.mask.h, 24, ORDER_BGR));
    for (int32_t y = 0; y < logo.mask.h; ++y)
        for (int32_t x = 0; x < logo.mask.w; ++x) {
            uint8_t* p = colour.Row(y) + 3 * x;
            const uint8_t* q = logo.bgra.Row(y) + 4 * x;
            for (int k = 0; k < 3; ++k) p[k] = logo.mask.at(x, y) ? 255 : (uint8_t)(q[k] / 2);
        }
    ASSERT_EQ(1, V_SetBitmapRegionFromMask(&target.h, nullptr, &colour.h, 1));
    EXPECT_TRUE(Same(target.h.pRegion, bitmap.h.pRegion));

    // A mask in the coordinates of an offset: the region moves back.
    const RegionTransform offset = {1, 1, 1, 1, 1, -10, 4};
    ASSERT_EQ(1, V_SetBitmapRegionFromMask(&target.h, &offset, &mask.h, 1));
    Owned expected;
    ASSERT_EQ(1, clone_region(expected.out(), bitmap.h.pRegion));
    ASSERT_EQ(1, offset_region(expected, -10, 4));
    const RECT whole = {0, 0, logo.mask.w, logo.mask.h};
    ASSERT_EQ(1, clip_region_to_rect(expected, &whole));
    EXPECT_TRUE(Same(target.h.pRegion, expected));

    // Without a region every pixel of the mask is index 1.
    TestBitmap plain(9, 5);
    pixelkit::Bitmap full;
    ASSERT_EQ(1, V_CreateMaskFromBitmapRegion(&plain.h, &full.h, 216));
    ASSERT_EQ(1, V_AccessBitmap(&full.h));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_TRUE(Bit(full.Row(y), x)) << x << "," << y;
}

// A region handed to set_bitmap_region belongs to it even when it fails (a bad
// mode, a zero denominator): the mask's link to it is cleared either way, so
// it is not freed a second time, and the bitmap keeps its region.
TEST(RegionMask, FailedApplyFreesTheMaskRegionOnce) {
    pixelkit::Bitmap mask;
    ASSERT_TRUE(mask.Create(64, 48, 1, 0));
    for (int32_t y = 8; y < 40; ++y)
        for (int32_t x = 4; x < 60; ++x) mask.PutIndex(x, y, 1);
    TestBitmap target(64, 48);
    const RECT keep = {1, 2, 3, 4};
    ASSERT_EQ(1, rect_region(&target.h.pRegion, &keep));
    const BitmapRegion* before = target.h.pRegion;
    const RegionTransform zero = {1, 1, 0, 1, 1, 0, 0};
    struct {
        const RegionTransform* t;
        int32_t mode;
    } cases[] = {{nullptr, 7}, {&zero, 1}, {nullptr, -1}};
    for (const auto& c : cases) {
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(-13, V_SetBitmapRegionFromMask(&target.h, c.t, &mask.h, c.mode)) << c.mode;
            // Two new records must be two blocks: a block freed twice comes back twice.
            Owned a, b;
            ASSERT_EQ(1, rect_region(a.out(), &keep));
            ASSERT_EQ(1, rect_region(b.out(), &keep));
            ASSERT_NE(a.get(), b.get());
        }
        EXPECT_EQ(before, target.h.pRegion);
        EXPECT_EQ(Row(target.h.pRegion, 2), (std::vector<int32_t>{1, 3}));
    }
}

// GDI refusals while the mask is made: the mask's failure is the paint's
// result (not a success), nothing is painted and no GDI object stays behind
// (the program checks the balance after every test).
TEST(RegionMask, GdiFailuresLeaveNothingBehind) {
    TestBitmap bitmap(40, 30);
    Mask m(0, 0, 40, 30);
    m.fill(RECT{5, 5, 30, 20});
    bitmap.h.pRegion = FromMask(m);
    Dib dib(40, 30);
    const std::vector<uint8_t> blank(dib.size(), 0x33);
    for (GdiCreation kind : {GDI_CREATE_BITMAP, GDI_CREATE_COMPATIBLE_DC, GDI_EXT_CREATE_REGION}) {
        Refuse refuse(kind);
        EXPECT_EQ(-1, region_mask_bitmap(&bitmap.h, nullptr)) << kind;
        EXPECT_EQ(nullptr, bitmap.h.pRegion->hMask) << kind;
        dib.Put(blank);
        EXPECT_EQ(-1, V_PaintBitmapRegion(dib.dc, &bitmap.h, nullptr, RGB(255, 255, 255))) << kind;
        EXPECT_TRUE(dib.Pixels() == blank) << kind;
    }
    // Refused brushes and frame regions skip the paint quietly.
    for (GdiCreation kind : {GDI_CREATE_BRUSH, GDI_CREATE_RECT_RGN}) {
        Refuse refuse(kind);
        dib.Put(blank);
        EXPECT_EQ(1, V_FrameBitmapRegion(dib.dc, &bitmap.h, nullptr, 0)) << kind;
        EXPECT_TRUE(dib.Pixels() == blank) << kind;
    }
    Refuse refuse(GDI_CREATE_BRUSH);
    EXPECT_EQ(1, V_PaintBitmapRegion(dib.dc, &bitmap.h, nullptr, RGB(255, 255, 255)));
    EXPECT_TRUE(dib.Pixels() == blank);
}

TEST(RegionMask, BadArgumentsGetTheirCodes) {
    TestBitmap bitmap(20, 10);
    const RECT r = {2, 2, 8, 6};
    ASSERT_EQ(1, rect_region(&bitmap.h.pRegion, &r));
    TestBitmap bare(20, 10);
    TestBitmap wrongSize(20, 10);
    wrongSize.h.StructSize = 100;
    pixelkit::Bitmap mask;
    ASSERT_TRUE(mask.Create(20, 10, 1, 0));
    pixelkit::Bitmap floating;
    ASSERT_TRUE(floating.Create(20, 10, 32, ORDER_BGR));
    floating.h.Flags |= BITMAP_FLOAT;
    BitmapHandle unallocated = mask.h;
    unallocated.Flags &= ~BITMAP_ALLOCATED;
    Dib dib(4, 4);
    HRGN rgn = CreateRectRgn(0, 0, 2, 2);
    const RegionTransform invalid = {9, 1, 1, 1, 1, 0, 0};
    BitmapHandle out;
    struct {
        const char* what;
        int expected;
        std::function<int()> call;
    } cases[] = {
        {"mask: null bitmap", -2, [&] { return region_mask_bitmap(nullptr, nullptr); }},
        {"mask: no region", -13, [&] { return region_mask_bitmap(&bare.h, nullptr); }},
        {"mask: invalid transform", -13, [&] { return region_mask_bitmap(&bitmap.h, &invalid); }},
        {"mask: struct size", -789, [&] { return region_mask_bitmap(&wrongSize.h, nullptr); }},
        {"paint: null bitmap", -2, [&] { return V_PaintBitmapRegion(dib.dc, nullptr, nullptr, 0); }},
        {"paint: struct size", -789, [&] { return V_PaintBitmapRegion(dib.dc, &wrongSize.h, nullptr, 0); }},
        {"paint: null dc", -13, [&] { return V_PaintBitmapRegion(nullptr, &bitmap.h, nullptr, 0); }},
        {"paint: invalid transform", -13, [&] { return V_PaintBitmapRegion(dib.dc, &bitmap.h, &invalid, 0); }},
        {"frame: null dc", -13, [&] { return V_FrameRegion(nullptr, rgn, nullptr, 0); }},
        {"frame: null region", -13, [&] { return V_FrameRegion(dib.dc, nullptr, nullptr, 0); }},
        {"frame bitmap: null", -2, [&] { return V_FrameBitmapRegion(dib.dc, nullptr, nullptr, 0); }},
        {"frame bitmap: size", -789, [&] { return V_FrameBitmapRegion(dib.dc, &wrongSize.h, nullptr, 0); }},
        {"frame bitmap: transform", -13, [&] { return V_FrameBitmapRegion(dib.dc, &bitmap.h, &invalid, 0); }},
        {"create mask: null bitmap", -13, [&] { return V_CreateMaskFromBitmapRegion(nullptr, &out, 216); }},
        {"create mask: null mask", -13, [&] { return V_CreateMaskFromBitmapRegion(&bitmap.h, nullptr, 216); }},
        {"create mask: mask size", -789, [&] { return V_CreateMaskFromBitmapRegion(&bitmap.h, &out, 200); }},
        {"create mask: bitmap size", -789, [&] { return V_CreateMaskFromBitmapRegion(&wrongSize.h, &out, 216); }},
        {"from mask: null bitmap", -13, [&] { return V_SetBitmapRegionFromMask(nullptr, nullptr, &mask.h, 1); }},
        {"from mask: null mask", -13, [&] { return V_SetBitmapRegionFromMask(&bare.h, nullptr, nullptr, 1); }},
        {"from mask: no data", -13, [&] { return V_SetBitmapRegionFromMask(&bare.h, nullptr, &unallocated, 1); }},
        {"from mask: bitmap size", -789,
         [&] { return V_SetBitmapRegionFromMask(&wrongSize.h, nullptr, &mask.h, 1); }},
        {"from mask: floating", -1927, [&] { return V_SetBitmapRegionFromMask(&bare.h, nullptr, &floating.h, 1); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.call()) << c.what;
    EXPECT_EQ(nullptr, bare.h.pRegion);
    DeleteObject(rgn);
}
