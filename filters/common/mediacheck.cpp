// Flag-driven checks of proposed media types and the coded aspect tables.
#include "filters/common/mediacheck.h"
#include "filters/common/colorspace.h"
#include "filters/common/videoaspect.h"
#include "filters/common/videoformat.h"
#include <cstring>

namespace {
enum class Fit { Yes, No };

// The three colour masks after the header, when the block holds them.
BOOL MasksAre(const AM_MEDIA_TYPE* mt, const BITMAPINFOHEADER* h, DWORD r, DWORD g, DWORD b) {
    // The masks begin biSize bytes after the header's start. The sum is made in 64 bits so that a
    // huge biSize cannot wrap past the check. With a VIDEOINFOHEADER and biSize 40 they start at
    // 48 + 40 = 88, so cbFormat must be at least 100.
    const unsigned long long at = (unsigned long long)((const BYTE*)h - mt->pbFormat) + h->biSize;
    if (at + 12 > mt->cbFormat) return FALSE;
    DWORD m[3];
    std::memcpy(m, mt->pbFormat + at, 12);
    return m[0] == r && m[1] == g && m[2] == b;
}

BOOL Is(const AM_MEDIA_TYPE* mt, const GUID& subtype) { return IsEqualGUID(mt->subtype, subtype); }
BOOL Is(const AM_MEDIA_TYPE* mt, DWORD fourcc) { return IsEqualGUID(mt->subtype, FOURCCMap(fourcc)); }

// Entries 0 and 1 only fill the places below the first display code; both readers admit 2 to 4.
const DWORD kDisplayAspect[5][2] = { { 1, 1 }, { 1, 1 }, { 4, 3 }, { 16, 9 }, { 221, 100 } };
// Indexed directly by the code, so the range checks in both readers must stay within 0 to 29.
const DWORD kPixelAspect[30][2] = {
    { 1, 1 },         { 1, 1 },         { 10000, 6735 },  { 10000, 7031 },  { 10000, 7615 },  { 10000, 8055 },
    { 10000, 8437 },  { 10000, 8935 },  { 10000, 9375 },  { 10000, 9815 },  { 10000, 10255 }, { 10000, 10695 },
    { 10000, 11250 }, { 10000, 11575 }, { 10000, 12015 }, { 12, 11 },       { 10, 11 },       { 16, 11 },
    { 40, 33 },       { 24, 11 },       { 20, 11 },       { 32, 11 },       { 80, 33 },       { 18, 11 },
    { 15, 11 },       { 64, 33 },       { 160, 99 },      { 4, 3 },         { 3, 2 },         { 2, 1 },
};
}  // namespace

HRESULT CheckVideoMediaType(const AM_MEDIA_TYPE* mt, DWORD flags, int formatMode) {
    if (!mt) return E_POINTER;
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2)) {
        if (formatMode == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    } else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) {
        if (formatMode == 1) return VFW_E_TYPE_NOT_ACCEPTED;
    } else {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // 0x1FFF covers the video flags 0x1 to 0x1000, so a call with audio flags alone is refused. A
    // video flag added above them must widen this mask.
    if (!(flags & 0x1FFF) || !IsEqualGUID(mt->majortype, MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* h = GetBitmapInfoHeader(mt);
    if (!h) return VFW_E_INVALID_MEDIA_TYPE;
    const WORD bits = h->biBitCount;
    const DWORD c = h->biCompression;
    // Packed 4:2:2 shares colour samples between two neighbouring pixels, and YV12 between two
    // rows as well, hence the even sizes. The low-bit test also holds for the negative height of a
    // top-down image.
    const BOOL evenW = (h->biWidth & 1) == 0, evenH = (h->biHeight & 1) == 0;

    // These three refuse at once when the subtype matches but the header does not.
    if ((flags & kAcceptRgb32) && (Is(mt, MEDIASUBTYPE_RGB32) || Is(mt, MEDIASUBTYPE_ARGB32))) {
        const BOOL fits = bits == 32 && (c == BI_RGB || (c == BI_BITFIELDS && MasksAre(mt, h, 0xFF0000, 0xFF00, 0xFF)));
        return fits ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    if ((flags & kAcceptRgb24) && Is(mt, MEDIASUBTYPE_RGB24))
        return bits == 24 && c == BI_RGB ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    if ((flags & (kAcceptRgb8Grey | kAcceptRgb8)) && Is(mt, MEDIASUBTYPE_RGB8)) {
        if (bits != 8 || c != BI_RGB) return VFW_E_TYPE_NOT_ACCEPTED;
        // kAcceptRgb8 takes any palette; with kAcceptRgb8Grey alone the palette must be grey.
        if (!(flags & kAcceptRgb8) && !HasGreyPalette(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    // The others go on to the next row on a misfit.
    if ((flags & kAcceptRgb565) && Is(mt, MEDIASUBTYPE_RGB565) && bits == 16 && c == BI_BITFIELDS &&
        MasksAre(mt, h, 0xF800, 0x07E0, 0x001F))
        return S_OK;
    // At 16 bits BI_RGB already means 5-5-5, so masks are checked only for BI_BITFIELDS; the 5-6-5
    // row has to insist on them.
    if ((flags & kAcceptRgb555) && (Is(mt, MEDIASUBTYPE_RGB555) || Is(mt, MEDIASUBTYPE_ARGB1555)) && bits == 16 &&
        (c == BI_RGB || (c == BI_BITFIELDS && MasksAre(mt, h, 0x7C00, 0x03E0, 0x001F))))
        return S_OK;
    if ((flags & kAcceptYuy2) && Is(mt, VideoFourCC('Y', 'U', 'Y', '2')) && bits == 16 && evenW) return S_OK;
    if ((flags & kAcceptUyvy) && Is(mt, VideoFourCC('U', 'Y', 'V', 'Y')) && bits == 16 && evenW) return S_OK;
    if ((flags & kAcceptYuyv) && Is(mt, VideoFourCC('Y', 'U', 'Y', 'V')) && bits == 16 && evenW) return S_OK;
    if ((flags & kAcceptYv12) && Is(mt, VideoFourCC('Y', 'V', '1', '2')) && bits == 12 && evenW && evenH) return S_OK;
    if ((flags & kAcceptIyu2) && Is(mt, VideoFourCC('I', 'Y', 'U', '2')) && bits == 24) return S_OK;
    // Each depth needs its own flag: 12 bits with only kAcceptGrey16 set is refused.
    if (Is(mt, MEDIASUBTYPE_VGRY) && (((flags & kAcceptGrey12) && bits == 12) || ((flags & kAcceptGrey16) && bits == 16)))
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// A WAVEFORMATEX takes 18 bytes, so the cast below reads inside the block. kAcceptAnyAudio is
// tested first and wins when both flags are set; with kAcceptPcmAudio alone, the subtype and a
// format tag of 1 must both fit.
HRESULT CheckAudioMediaType(const AM_MEDIA_TYPE* mt, DWORD flags) {
    if (!mt || !IsEqualGUID(mt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) ||
        mt->cbFormat < 18 || !mt->pbFormat)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (flags & kAcceptAnyAudio) return S_OK;
    if (!(flags & kAcceptPcmAudio)) return VFW_E_TYPE_NOT_ACCEPTED;
    if ((Is(mt, MEDIASUBTYPE_PCM) || Is(mt, MEDIASUBTYPE_WAVE)) && ((const WAVEFORMATEX*)mt->pbFormat)->wFormatTag == 1)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// With display codes the result is the ratio itself, not a size in pixels: 720x576 with code 3
// gives 16 and 9. A display code outside 2 to 4 leaves width and height as passed.
void ApplyCodedAspect(LONG width, LONG height, LONG* outWidth, LONG* outHeight, BOOL displayCodes, int code) {
    LONG w = width, h = height;
    if (displayCodes) {
        if (code >= 2 && code <= 4) { w = (LONG)kDisplayAspect[code][0]; h = (LONG)kDisplayAspect[code][1]; }
    } else if (code == 0 || (code >= 15 && code <= 29)) {
        ApplyPixelAspect(&w, &h, width, height, kPixelAspect[code][0], kPixelAspect[code][1]);
    }
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
}

// An unknown code falls back to 1:1 as a pixel aspect. Display code 3 gives FALSE with 16 and 9;
// pixel code 16 gives TRUE with 10 and 11.
void GetCodedAspect(BOOL* isPixelAspect, DWORD* x, DWORD* y, BOOL displayCodes, int code) {
    BOOL pixel = TRUE;
    DWORD ax = 1, ay = 1;
    if (displayCodes) {
        if (code >= 2 && code <= 4) { pixel = FALSE; ax = kDisplayAspect[code][0]; ay = kDisplayAspect[code][1]; }
    } else if (code >= 0 && code <= 29) {
        ax = kPixelAspect[code][0];
        ay = kPixelAspect[code][1];
    }
    if (isPixelAspect) *isPixelAspect = pixel;
    if (x) *x = ax;
    if (y) *y = ay;
}
