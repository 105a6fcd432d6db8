// The colour-space table and the layout, sample-size and palette operations on it.
// Sizes are worked in 64 bits and saturated, so a hostile frame size from a
// peer's header cannot wrap a stride or an image size.
#include "filters/common/colorspace.h"
#include "filters/common/videoaspect.h"
#include "filters/common/videoformat.h"

namespace {
// A row's place in kRows is its ColorSpaceIndex, and the functions below test bare index numbers
// (25 for V210, 28 for P010), so inserting or moving a row means changing those tests,
// kFourccOrder and kColorSpaceCount as well.
struct ColorSpaceRow {
    const GUID* subtype;
    DWORD fourcc;  // subtype code for the FOURCC rows (0 for the RGB rows)
    // For YV12 the 12 covers a pixel's share of all planes. The 22 of V210 and the 24 of P010 do
    // not yield their strides, which StrideOfColorSpace works out separately.
    WORD bits;
    DWORD compression;
    BOOL planar;
    // At least 1 in each row, because GetAlignedFrameLayout divides by both.
    int groupX, groupY;
};

#define FCC(s) VideoFourCC(s[0], s[1], s[2], s[3])
const FOURCCMap kYUY2(FCC("YUY2")), kUYVY(FCC("UYVY")), kYV12(FCC("YV12")), kYVYU(FCC("YVYU")), kIYU2(FCC("IYU2")),
    kIYU1(FCC("IYU1")), kY41P(FCC("Y41P")), kYVU9(FCC("YVU9")), kIY41(FCC("IY41")), kIUYV(FCC("IUYV")),
    kI420(FCC("I420")), kIYUV(FCC("IYUV")), kV210(FCC("V210")), kNV12(FCC("NV12")), kY800(FCC("Y800")),
    kP010(FCC("P010"));

// Rows 5 to 12 come in pairs that share a subtype, so the subtype alone does not identify them:
// the palette separates the pairs from 5 to 10, the bit count separates 11 from 12.
const ColorSpaceRow kRows[kColorSpaceCount] = {
    { &MEDIASUBTYPE_RGB32, 0, 32, BI_RGB, FALSE, 1, 1 },
    { &MEDIASUBTYPE_ARGB32, 0, 32, BI_RGB, FALSE, 1, 1 },
    { &MEDIASUBTYPE_RGB24, 0, 24, BI_RGB, FALSE, 1, 1 },
    { &MEDIASUBTYPE_RGB555, 0, 16, BI_BITFIELDS, FALSE, 1, 1 },
    { &MEDIASUBTYPE_RGB565, 0, 16, BI_BITFIELDS, FALSE, 1, 1 },
    { &MEDIASUBTYPE_RGB8, 0, 8, BI_RGB, FALSE, 1, 1 },  // grey palette
    { &MEDIASUBTYPE_RGB8, 0, 8, BI_RGB, FALSE, 1, 1 },
    { &MEDIASUBTYPE_RGB4, 0, 4, BI_RGB, FALSE, 1, 1 },  // grey palette
    { &MEDIASUBTYPE_RGB4, 0, 4, BI_RGB, FALSE, 1, 1 },
    { &MEDIASUBTYPE_RGB1, 0, 1, BI_RGB, FALSE, 1, 1 },  // grey palette
    { &MEDIASUBTYPE_RGB1, 0, 1, BI_RGB, FALSE, 1, 1 },
    { &MEDIASUBTYPE_VGRY, FOURCC_VGRY, 12, FOURCC_VGRY, FALSE, 1, 1 },
    { &MEDIASUBTYPE_VGRY, FOURCC_VGRY, 16, FOURCC_VGRY, FALSE, 1, 1 },
    { &kYUY2, FCC("YUY2"), 16, FCC("YUY2"), FALSE, 2, 1 },
    { &kUYVY, FCC("UYVY"), 16, FCC("UYVY"), FALSE, 2, 1 },
    { &kYV12, FCC("YV12"), 12, FCC("YV12"), TRUE, 2, 2 },
    { &kYVYU, FCC("YVYU"), 16, FCC("YVYU"), FALSE, 2, 1 },
    { &kIYU2, FCC("IYU2"), 24, FCC("IYU2"), FALSE, 1, 1 },
    { &kIYU1, FCC("IYU1"), 12, FCC("IYU1"), FALSE, 4, 1 },
    { &kY41P, FCC("Y41P"), 12, FCC("Y41P"), FALSE, 8, 1 },
    { &kYVU9, FCC("YVU9"), 9, FCC("YVU9"), TRUE, 4, 4 },
    { &kIY41, FCC("IY41"), 12, FCC("IY41"), FALSE, 8, 1 },
    { &kIUYV, FCC("IUYV"), 16, FCC("IUYV"), FALSE, 2, 1 },
    { &kI420, FCC("I420"), 12, FCC("I420"), TRUE, 2, 2 },
    { &kIYUV, FCC("IYUV"), 12, FCC("IYUV"), TRUE, 2, 2 },
    { &kV210, FCC("V210"), 22, FCC("V210"), FALSE, 6, 1 },
    { &kNV12, FCC("NV12"), 12, FCC("NV12"), TRUE, 2, 2 },
    { &kY800, FCC("Y800"), 8, BI_RGB, FALSE, 1, 1 },
    { &kP010, FCC("P010"), 24, FCC("P010"), TRUE, 2, 2 },
};

// The FOURCC subtypes in the order ColorSpaceOfMediaType tests them.
const ColorSpaceIndex kFourccOrder[] = { 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 27 };

// The lower limit is -0x7FFFFFFF, so a saturated value can still be negated within a LONG.
LONG Saturate(long long v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : (LONG)v; }
DWORD SaturateU(unsigned long long v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)v; }
// Working in 64 bits lets the lowest LONG, -2147483648, become 2147483648 instead of overflowing.
long long AbsLL(long long v) { return v < 0 ? -v : v; }

// Six pixels, or a part of six, take 16 bytes, and the row is rounded up to 128: width 1280 gives
// 214 groups, 3424 bytes and a stride of 3456.
long long V210Stride(long long width) { return ((width + 5) / 6 * 16 + 127) & ~127LL; }

// Block offset of the bitmap header HasGreyPalette reads.
BOOL GreyPaletteAt(const BYTE* block, ULONG cbFormat, ULONG offset) {
    // The header's 40 bytes must lie inside the block before any field is read; the ull suffix
    // keeps the sum from wrapping.
    if (!block || cbFormat < offset + 40ull) return FALSE;
    const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)(block + offset);
    if (h->biBitCount > 8) return FALSE;
    // A biClrUsed of 0 stands for a full palette. With 8 bits that is 256 entries, so at offset 48
    // with a 40-byte header the block must hold 48 + 40 + 1024 = 1112 bytes.
    const DWORD count = h->biClrUsed ? h->biClrUsed : (1u << h->biBitCount);
    // Only a palette that lies inside the block is looked at.
    if ((unsigned long long)offset + h->biSize + 4ull * count > cbFormat) return FALSE;
    return IsGreyPalette((const RGBQUAD*)(block + offset + h->biSize), count);
}
}  // namespace

ColorSpaceIndex ColorSpaceOfMediaType(const AM_MEDIA_TYPE* mt) {
    if (!mt) return kColorSpaceUnknown;
    const GUID& s = mt->subtype;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB32)) return 0;
    if (IsEqualGUID(s, MEDIASUBTYPE_ARGB32)) return 1;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB24)) return 2;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB555)) return 3;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB565)) return 4;
    // Both rows of a paletted pair match the subtype; a grey ramp selects the lower index, and a
    // palette that is missing or cut short counts as not grey.
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB8)) return HasGreyPalette(mt) ? 5 : 6;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB4)) return HasGreyPalette(mt) ? 7 : 8;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB1)) return HasGreyPalette(mt) ? 9 : 10;
    if (IsEqualGUID(s, MEDIASUBTYPE_VGRY)) {
        // 88 is the 48 bytes before the bitmap header plus its 40, checked before biSize,
        // biClrUsed and biBitCount are read.
        if (mt->cbFormat < 88 || !mt->pbFormat) return kColorSpaceUnknown;
        const BITMAPINFOHEADER& h = ((const VIDEOINFOHEADER*)mt->pbFormat)->bmiHeader;
        if (48ull + h.biSize + 4ull * h.biClrUsed > mt->cbFormat) return kColorSpaceUnknown;
        return h.biBitCount == 16 ? 12 : h.biBitCount == 12 ? 11 : kColorSpaceUnknown;
    }
    // The subtypes in this list differ from one another, so at most one row can match.
    for (ColorSpaceIndex i : kFourccOrder)
        if (IsEqualGUID(s, *kRows[i].subtype)) return i;
    // FOURCC subtypes are case-sensitive, so the lower-case spelling needs its own test. Going
    // back through SubtypeOfColorSpace(25) gives the upper-case one.
    if (IsEqualGUID(s, FOURCCMap(VideoFourCC('v', '2', '1', '0')))) return 25;
    return kColorSpaceUnknown;
}

// The result points at a static GUID and is not null, so callers may compare through it directly
// but must not free it.
const GUID* SubtypeOfColorSpace(ColorSpaceIndex index) {
    if (index < 0 || index >= kColorSpaceCount) return &GUID_NULL;
    return kRows[index].subtype;
}

// Each output is optional, and none is written when the index is refused.
HRESULT ColorSpaceFormat(ColorSpaceIndex index, WORD* bits, DWORD* compression, BOOL* planar) {
    if (index < 0 || index >= kColorSpaceCount) return VFW_E_INVALID_MEDIA_TYPE;
    if (bits) *bits = kRows[index].bits;
    if (compression) *compression = kRows[index].compression;
    if (planar) *planar = kRows[index].planar;
    return S_OK;
}

// An unknown index still yields 1 x 1, so a caller can divide by the group before it has validated
// the index.
ColorSpaceIndex PixelGroupOfColorSpace(ColorSpaceIndex index, int* horizontal, int* vertical) {
    const BOOL known = index >= 0 && index < kColorSpaceCount;
    if (horizontal) *horizontal = known ? kRows[index].groupX : 1;
    if (vertical) *vertical = known ? kRows[index].groupY : 1;
    return index;
}

LONG StrideOfColorSpace(ColorSpaceIndex index, LONG width, WORD bits, BOOL planar) {
    // P010 is a planar row, so this test has to come before the planar one, which would give half
    // the bytes.
    if (index == 28) return Saturate(2LL * width);
    if (planar) return width;
    if (index == 25) return Saturate(V210Stride(width));
    // Rounds the row up to whole 4-byte units: 5 pixels of 24 bits are 15 bytes and give a stride
    // of 16.
    return Saturate(((long long)width * bits + 31) / 8 & ~3LL);
}

void GetStrideAndImageSize(ColorSpaceIndex index, LONG width, LONG height, WORD bits, BOOL planar, LONG* stride,
                           DWORD* size) {
    const LONG s = StrideOfColorSpace(index, width, bits, planar);
    if (stride) *stride = s;
    if (!size) return;
    // The sign of the height only tells the row order, so it does not affect the size.
    const long long lines = AbsLL(height);
    long long total = lines * s;
    switch (index) {
    // The first plane is already in total. For YV12 at 720 x 480 that is 345600 bytes, and the
    // chroma adds 360 * 480 = 172800, giving 518400. P010 works the same way from its doubled
    // stride.
    case 15: case 26: case 23: case 24: case 20: case 28:
        total += ((long long)s + 1) / 2 * (lines & ~1LL);  // two chroma planes of half width and height
        break;
    default:
        if (planar) total = ((long long)bits * lines * s + 7) / 8;
        break;
    }
    *size = total < 0 ? 0 : SaturateU((unsigned long long)total);
}

// Uses the width and height as given, without the pixel-group rounding of GetAlignedFrameLayout.
// The stride pointer is required; the size pointer may be null.
HRESULT GetColorSpaceStride(ColorSpaceIndex index, LONG width, LONG height, LONG* stride, DWORD* size) {
    if (!stride) return E_POINTER;
    WORD bits;
    BOOL planar;
    HRESULT hr = ColorSpaceFormat(index, &bits, nullptr, &planar);
    if (FAILED(hr)) return hr;
    GetStrideAndImageSize(index, width, height, bits, planar, stride, size);
    return S_OK;
}

HRESULT GetAlignedFrameLayout(ColorSpaceIndex index, LONG width, LONG height, BOOL alignUp, LONG* alignedWidth,
                              LONG* alignedHeight, LONG* stride, DWORD* size, WORD* bits, DWORD* compression) {
    int gx, gy;
    PixelGroupOfColorSpace(index, &gx, &gy);
    long long w = width, h = height;
    // Adding group - 1 before cutting to a multiple rounds up. A V210 width of 1280 becomes 1285
    // and then 1284; without alignUp it becomes 1278.
    if (alignUp) { w += gx - 1; h += gy - 1; }
    w -= w % gx;
    h -= h % gy;
    // Rounding down can leave nothing, as with width 3 in a group of 4, and rounding up can pass
    // the LONG range. Negative heights are refused too, so callers pass the magnitude.
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return E_INVALIDARG;
    WORD b;
    DWORD c;
    BOOL planar;
    if (FAILED(ColorSpaceFormat(index, &b, &c, &planar))) return E_INVALIDARG;
    // Outputs are written only after the last check, so a failed call leaves them untouched.
    if (alignedWidth) *alignedWidth = (LONG)w;
    if (alignedHeight) *alignedHeight = (LONG)h;
    if (bits) *bits = b;
    if (compression) *compression = c;
    GetStrideAndImageSize(index, (LONG)w, (LONG)h, b, planar, stride, size);
    return S_OK;
}

HRESULT GetSampleSize(const AM_MEDIA_TYPE* mt, DWORD* size) {
    LONG w, h;
    HRESULT hr = GetVideoSize(mt, &w, &h, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    const ColorSpaceIndex index = ColorSpaceOfMediaType(mt);
    // Gives the media type error here; GetAlignedFrameLayout would report the same index as
    // E_INVALIDARG.
    if (index == kColorSpaceUnknown) return VFW_E_INVALID_MEDIA_TYPE;
    return GetAlignedFrameLayout(index, w, h < 0 ? -h : h, TRUE, nullptr, nullptr, nullptr, size, nullptr, nullptr);
}

void ClipRectToFrame(const RECT& rect, LONG frameWidth, LONG frameHeight, LONG* width, LONG* height) {
    const LONG fh = frameHeight < 0 ? -frameHeight : frameHeight;
    LONG w = frameWidth, h = fh;
    // An empty or inverted rectangle selects the whole frame. Otherwise only the rectangle's size
    // is limited, not its position: 100 to 740 in a frame 720 wide stays 640 wide.
    if (rect.right > rect.left && rect.bottom > rect.top) {
        w = rect.right - rect.left;
        h = rect.bottom - rect.top;
        if (w > frameWidth) w = frameWidth;
        if (h > fh) h = fh;
    }
    if (width) *width = w;
    if (height) *height = h;
}

void GetVisibleLayout(const RECT& rect, const BITMAPINFOHEADER* header, LONG* width, LONG* height, LONG* stride,
                      LONG* lines) {
    if (!header) return;
    ClipRectToFrame(rect, header->biWidth, header->biHeight, width, height);
    // The stride follows from the header alone, without a table index, so these cases have to
    // agree with StrideOfColorSpace when a layout is added.
    const DWORD c = header->biCompression;
    long long s;
    if (c == FOURCC_YV12 || c == FOURCC_I420 || c == FOURCC_NV12 || c == VideoFourCC('I', 'Y', 'U', 'V') ||
        c == VideoFourCC('Y', 'V', 'U', '9'))
        s = header->biWidth;
    else if (c == VideoFourCC('P', '0', '1', '0'))
        s = 2LL * header->biWidth;
    else if (c == VideoFourCC('V', '2', '1', '0') || c == VideoFourCC('v', '2', '1', '0'))
        s = V210Stride(header->biWidth);
    else
        s = ((long long)header->biBitCount * header->biWidth + 31) / 8 & ~3LL;
    if (stride) *stride = Saturate(s);
    // Counts the rows of the whole frame, not the visible ones, so that stride times lines spans
    // the full first plane.
    if (lines) *lines = Saturate(AbsLL(header->biHeight));
}

HRESULT GetVideoLayout(const AM_MEDIA_TYPE* mt, LONG* width, LONG* height, LONG* stride, LONG* lines) {
    if (!mt || !mt->pbFormat) return E_INVALIDARG;
    ULONG offset, minimum;
    const GUID& ft = mt->formattype;
    // offset is where the bitmap header starts, and minimum is the least block length accepted: 48
    // + 40 = 88 here, 72 + 40 = 112 for FORMAT_VideoInfo2.
    if (IsEqualGUID(ft, FORMAT_VideoInfo)) { offset = 48; minimum = 88; }
    else if (IsEqualGUID(ft, FORMAT_VideoInfo2)) { offset = 72; minimum = 112; }
    else if (IsEqualGUID(ft, FORMAT_MPEG2Video)) { offset = 72; minimum = 136; }
    else if (IsEqualGUID(ft, FORMAT_VGRYVideoInfo)) { offset = 48; minimum = 88; }
    else return E_INVALIDARG;
    if (mt->cbFormat < minimum) return E_INVALIDARG;
    // VIDEOINFOHEADER and VIDEOINFOHEADER2 both begin with the source and target rectangles, so
    // one cast reaches rcTarget for either.
    GetVisibleLayout(((const VIDEOINFOHEADER*)mt->pbFormat)->rcTarget, (const BITMAPINFOHEADER*)(mt->pbFormat + offset),
                     width, height, stride, lines);
    return S_OK;
}

DWORD PaletteEntryCount(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    // A count outside 1 to 256 is ignored: 300 with 8 bits gives 256 entries. The limit of 32
    // below keeps the shift defined.
    if (header->biClrUsed >= 1 && header->biClrUsed <= 256) return header->biClrUsed;
    return header->biBitCount < 32 ? 1u << header->biBitCount : 0;
}

// Points into the caller's block and does not check that a palette is present; the caller must
// know the block's length.
RGBQUAD* GetColorTable(const BITMAPINFOHEADER* header) {
    return header ? (RGBQUAD*)((const BYTE*)header + header->biSize) : nullptr;
}

BOOL IsRgbSubtype(const AM_MEDIA_TYPE* mt) {
    if (!mt) return FALSE;
    for (ColorSpaceIndex i = 0; i <= 10; ++i)
        if (IsEqualGUID(mt->subtype, *kRows[i].subtype)) return TRUE;
    return FALSE;
}

BOOL IsBottomUpRgb(const AM_MEDIA_TYPE* mt) {
    if (!IsRgbSubtype(mt)) return FALSE;
    LONG w, h;
    // A positive height means bottom-up rows for RGB only, which is why other subtypes are turned
    // away first.
    return SUCCEEDED(GetVideoSize(mt, &w, &h, nullptr, nullptr)) && h > 0;
}

BOOL IsGreyPalette(const RGBQUAD* entries, DWORD count) {
    if (!entries || count == 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
        const RGBQUAD& e = entries[i];
        if (e.rgbBlue != e.rgbGreen || e.rgbGreen != e.rgbRed) return FALSE;
        // A single entry has no ramp to follow and would divide by zero below, so being grey is
        // enough.
        if (count > 1) {
            // With 16 entries the step is 17, so entry 1 may be 15 to 19; the margin of 2 absorbs
            // differences in rounding.
            const long long expected = (long long)i * 255 / (count - 1);
            const long long d = (long long)e.rgbRed - expected;
            if (d < -2 || d > 2) return FALSE;
        }
    }
    return TRUE;
}

BOOL HasGreyPalette(const AM_MEDIA_TYPE* mt) {
    if (!mt) return FALSE;
    // Format types other than FORMAT_VideoInfo2 are read with the bitmap header at 48.
    return GreyPaletteAt(mt->pbFormat, mt->cbFormat, IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) ? 72 : 48);
}

// cbFormat is the length of the whole format block with its palette, not the size of the
// structure.
BOOL HasGreyPaletteVideoInfo(const VIDEOINFOHEADER* vih, ULONG cbFormat) {
    return GreyPaletteAt((const BYTE*)vih, cbFormat, 48);
}

BOOL HasGreyPaletteVideoInfo2(const VIDEOINFOHEADER2* vih2, ULONG cbFormat) {
    return GreyPaletteAt((const BYTE*)vih2, cbFormat, 72);
}
