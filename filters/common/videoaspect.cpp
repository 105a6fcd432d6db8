// Aspect ratios, frame sizes and frame times of video types.
#include "filters/common/videoaspect.h"
#include "filters/common/colorspace.h"
#include "filters/common/videoconvert.h"
#include "filters/common/videoformat.h"
#include <cstring>

namespace {
// Bitmap heights are negative for top-down frames; this gives the row count.
LONG AbsLong(LONG v) { return v < 0 ? -v : v; }

// Euclid's method: 1920 and 1080 go through 840, 240 and 120 to the result 120. If a is the
// smaller one, the first round just swaps them.
unsigned long long Gcd(unsigned long long a, unsigned long long b) {
    while (b) { unsigned long long t = a % b; a = b; b = t; }
    return a;
}

void Reduce64(unsigned long long* a, unsigned long long* b) {
    const unsigned long long smaller = *a < *b ? *a : *b;
    // A 0 would be a division by zero below, and with a 1 the ratio is already in lowest terms;
    // both stay as they are.
    if (smaller < 2) return;
    // Shortcut for the common case that the smaller term divides the larger: 1920:960 becomes 2:1
    // without running Gcd.
    const unsigned long long d = (*a % smaller == 0 && *b % smaller == 0) ? smaller : Gcd(*a, *b);
    *a /= d;
    *b /= d;
}
}  // namespace

// Enlarges one side and leaves the other: 720x576 at 4:3 becomes 768x576, while 720x480 would need
// a width of 640, less than it has, and becomes 720x540. A zero aspect term leaves the size alone.
void FitSizeToAspect(LONG* width, LONG* height, DWORD aspectX, DWORD aspectY) {
    if (!width || !height || !aspectX || !aspectY) return;
    const LONG w = MulDiv(AbsLong(*height), (int)aspectX, (int)aspectY);
    if (w >= *width) {
        *width = w;
        return;
    }
    // Reached when the frame is too wide for the aspect, so the height grows; its sign is kept,
    // and -480 becomes -540.
    const LONG h = MulDiv(*width, (int)aspectY, (int)aspectX);
    *height = *height <= 0 ? -h : h;
}

void ApplyPixelAspect(LONG* outWidth, LONG* outHeight, LONG width, LONG height, DWORD hSpacing, DWORD vSpacing) {
    LONG w = width, h = height;
    // Stretches the side with the larger spacing and never shrinks the other: 10 to 11 turns
    // 720x480 into 720x528. A zero or equal spacing changes nothing.
    if (hSpacing < vSpacing && hSpacing) h = MulDiv(height, (int)vSpacing, (int)hSpacing);
    else if (hSpacing > vSpacing && vSpacing) w = MulDiv(width, (int)hSpacing, (int)vSpacing);
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
}

void ReduceRatio(DWORD* numerator, DWORD* denominator) {
    if (!numerator || !denominator) return;
    unsigned long long a = *numerator, b = *denominator;
    // Reducing cannot make a term larger, so the results fit back into 32 bits.
    Reduce64(&a, &b);
    *numerator = (DWORD)a;
    *denominator = (DWORD)b;
}

// Pixel shape is picture aspect divided by frame shape, or height * aspectX to width * aspectY:
// 720x576 at 16:9 gives 9216:6480, reduced by 144 to 64:45.
void GetPixelAspectRatio(DWORD* x, DWORD* y, LONG width, LONG height, DWORD aspectX, DWORD aspectY) {
    if (!x || !y) return;
    if (aspectX == (DWORD)width && aspectY == (DWORD)height) {
        *x = *y = 1;
        return;
    }
    // The products can pass 32 bits: reduce them first.
    unsigned long long a = (unsigned long long)(DWORD)height * aspectX, b = (unsigned long long)(DWORD)width * aspectY;
    Reduce64(&a, &b);
    *x = (DWORD)a;
    *y = (DWORD)b;
}

HRESULT GetVideoSize(const AM_MEDIA_TYPE* mt, LONG* width, LONG* height, DWORD* aspectX, DWORD* aspectY) {
    if (!mt) return E_POINTER;
    if (mt->cbFormat == 0) return E_UNEXPECTED;
    const VideoFormatKind* kind = FindVideoFormatKind(mt->formattype);
    if (!kind) return E_INVALIDARG;
    const BITMAPINFOHEADER* h = GetBitmapInfoHeader(mt);
    // Tells a missing format block (E_POINTER) from one that is there but yields no bitmap header.
    if (!h) return mt->pbFormat ? E_INVALIDARG : E_POINTER;
    // Without aspect fields the frame size stands in. The height goes in unchanged, so a top-down
    // -480 arrives as 0xFFFFFE20; callers must allow for that.
    DWORD x = (DWORD)h->biWidth, y = (DWORD)h->biHeight;
    if (kind->aspectFields) {
        const VIDEOINFOHEADER2* vih2 = (const VIDEOINFOHEADER2*)mt->pbFormat;
        x = vih2->dwPictAspectRatioX;
        y = vih2->dwPictAspectRatioY;
    }
    if (width) *width = h->biWidth;
    if (height) *height = h->biHeight;
    if (aspectX) *aspectX = x;
    if (aspectY) *aspectY = y;
    return S_OK;
}

HRESULT GetMediaTypePixelAspect(const AM_MEDIA_TYPE* mt, DWORD* x, DWORD* y) {
    LONG w, h;
    DWORD ax, ay;
    HRESULT hr = GetVideoSize(mt, &w, &h, &ax, &ay);
    if (FAILED(hr)) return hr;
    // The lookup cannot return null here, because GetVideoSize has already refused unknown format
    // types.
    if (!FindVideoFormatKind(mt->formattype)->aspectFields) {
        // The frame's own size is its aspect: square pixels, whichever way up.
        if (x) *x = 1;
        if (y) *y = 1;
        return S_OK;
    }
    // A top-down frame has the same pixel shape as a bottom-up one.
    GetPixelAspectRatio(x, y, w, AbsLong(h), ax, ay);
    return S_OK;
}

HRESULT SetPictureAspect(CMediaType* mt, DWORD aspectX, DWORD aspectY) {
    if (!mt) return E_POINTER;
    if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) && !IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) {
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(mt);
        if (!h) return VFW_E_INVALIDMEDIATYPE;
        // Cross-multiplying compares the shapes without division: 640x480 at 4:3 gives 1920 on
        // both sides, so the type can stay in its simpler format.
        if ((long long)h->biHeight * aspectX == (long long)h->biWidth * aspectY) return S_OK;
        // This format has no place for an aspect, so the block is first converted to one that has.
        HRESULT hr = ConvertToVideoInfo2(mt);
        if (FAILED(hr)) return hr;
    }
    if (!mt->pbFormat) return E_POINTER;
    // 112 bytes is the size of VIDEOINFOHEADER2; a shorter block would be written past its end.
    if (mt->cbFormat < 112) return VFW_E_INVALID_MEDIA_TYPE;
    VIDEOINFOHEADER2* vih2 = (VIDEOINFOHEADER2*)mt->pbFormat;
    vih2->dwPictAspectRatioX = aspectX;
    vih2->dwPictAspectRatioY = aspectY;
    return S_OK;
}

// Works in two ways: a VideoInfo2 type takes over the reference's aspect and flags, while another
// type cannot store an aspect and has its frame resized to the right shape instead.
HRESULT FollowPictureAspect(CMediaType* mt, const AM_MEDIA_TYPE* reference) {
    if (!mt || !reference) return E_POINTER;
    if (!IsEqualGUID(reference->formattype, FORMAT_VideoInfo2) || reference->cbFormat < 112) return E_UNEXPECTED;
    if (!reference->pbFormat) return E_POINTER;
    const VIDEOINFOHEADER2* ref = (const VIDEOINFOHEADER2*)reference->pbFormat;
    const BOOL square = HasSquarePixels(ref);

    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2)) {
        if (!mt->pbFormat) return E_POINTER;
        if (mt->cbFormat < 112) return VFW_E_INVALID_MEDIA_TYPE;
        VIDEOINFOHEADER2* vih2 = (VIDEOINFOHEADER2*)mt->pbFormat;
        vih2->dwInterlaceFlags = ref->dwInterlaceFlags;
        vih2->dwCopyProtectFlags = ref->dwCopyProtectFlags;
        if (!square) {
            // An aspect one more than the frame size is taken as the frame size itself.
            const LONG w = vih2->bmiHeader.biWidth, h = AbsLong(vih2->bmiHeader.biHeight);
            vih2->dwPictAspectRatioX = ref->dwPictAspectRatioX == (DWORD)w + 1 ? (DWORD)w : ref->dwPictAspectRatioX;
            vih2->dwPictAspectRatioY = ref->dwPictAspectRatioY == (DWORD)h + 1 ? (DWORD)h : ref->dwPictAspectRatioY;
        }
        vih2->dwControlFlags = ref->dwControlFlags;
        vih2->dwReserved2 = ref->dwReserved2;
        return S_OK;
    }

    const LONG refW = ref->bmiHeader.biWidth, refH = AbsLong(ref->bmiHeader.biHeight);
    LONG w = ref->rcTarget.right - ref->rcTarget.left, h = ref->rcTarget.bottom - ref->rcTarget.top;
    // An empty target rectangle means the whole frame.
    if (w <= 0 || h <= 0) { w = refW; h = refH; }
    if (w > refW) w = refW;
    if (h > refH) h = refH;
    // Turns the stored picture into its display shape: 720x576 at 16:9 becomes 1024x576.
    FitSizeToAspect(&w, &h, ref->dwPictAspectRatioX, ref->dwPictAspectRatioY);
    if (w == refW && h == ref->bmiHeader.biHeight) return S_OK;

    BITMAPINFOHEADER* bmi = GetBitmapInfoHeader(mt);
    // The frame time pointer serves as a check: it is null unless the block reaches past
    // AvgTimePerFrame, which also covers the two rectangles written below.
    if (!bmi || !GetFrameTimePointer(mt)) return VFW_E_INVALID_MEDIA_TYPE;
    LONG alignedW, alignedH, stride;
    DWORD size, compression;
    WORD bits;
    HRESULT hr = GetAlignedFrameLayout(ColorSpaceOfMediaType(mt), w, h, square, &alignedW, &alignedH, &stride, &size,
                                       &bits, &compression);
    // Nothing in mt has been changed up to here, so a failure leaves it as it was.
    if (FAILED(hr)) return hr;
    bmi->biWidth = alignedW;
    // The type keeps its own row order, whatever that of the reference is.
    bmi->biHeight = bmi->biHeight < 0 ? -alignedH : alignedH;
    bmi->biSizeImage = size;
    bmi->biBitCount = bits;
    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)mt->pbFormat;
    // The header holds the aligned size; the rectangles mark the picture inside it without the
    // padding.
    SetRect(&vih->rcSource, 0, 0, w, h);
    SetRect(&vih->rcTarget, 0, 0, w, h);
    mt->lSampleSize = size;
    return S_OK;
}

REFERENCE_TIME* GetFrameTimePointer(const AM_MEDIA_TYPE* mt) {
    // AvgTimePerFrame ends at byte 48 and lies at the same offset in VIDEOINFOHEADER and
    // VIDEOINFOHEADER2, so one cast serves both. The pointer leads into the format block and dies
    // with it.
    if (!mt || !IsVideoFormatType(mt->formattype) || !mt->pbFormat || mt->cbFormat < 48) return nullptr;
    return &((VIDEOINFOHEADER*)mt->pbFormat)->AvgTimePerFrame;
}

REFERENCE_TIME GetFrameTime(const AM_MEDIA_TYPE* mt) {
    const REFERENCE_TIME* p = GetFrameTimePointer(mt);
    // The default applies when there is no readable field; a stored 0 is returned as 0.
    return p ? *p : 333333;
}

double GetFrameRate(const AM_MEDIA_TYPE* mt) {
    // A frame time of 0 gives no rate: it counts as the default, as in the type comparison.
    const REFERENCE_TIME time = GetFrameTime(mt);
    // There are 10,000,000 units of 100 ns in a second, so a frame time of 400000 gives 25.0.
    return 10000000.0 / (double)(time == 0 ? 333333 : time);
}

HRESULT SetFrameTime(AM_MEDIA_TYPE* mt, REFERENCE_TIME frameTime) {
    REFERENCE_TIME* p = GetFrameTimePointer(mt);
    if (!p) return VFW_E_INVALID_MEDIA_TYPE;
    *p = frameTime;
    return S_OK;
}

BOOL NormalizeFrameTime(AM_MEDIA_TYPE* mt) {
    REFERENCE_TIME* p = GetFrameTimePointer(mt);
    // 29.97 frames per second is 10,000,000 * 1001 / 30000 = 333666.67 units, which may be stored
    // rounded or cut. Using the cut value makes such types compare equal; TRUE reports a change.
    if (!p || *p != 333667) return FALSE;
    *p = 333666;
    return TRUE;
}

HRESULT FrameNumberOfTime(IUnknown* object, LONGLONG mediaTime, LONG* frame) {
    if (!object) return E_UNEXPECTED;
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = object->QueryInterface(IID_IMediaSeeking, (void**)&seeking);
    if (FAILED(hr)) return hr;
    LONGLONG result = 0;
    // The target comes first and the source second. The object itself does the conversion, so it
    // fails if frame numbers are not supported there.
    hr = seeking->ConvertTimeFormat(&result, &TIME_FORMAT_FRAME, mediaTime, &TIME_FORMAT_MEDIA_TIME);
    // On failure the caller's frame is left untouched; it may also be null if just the result code
    // is wanted.
    if (SUCCEEDED(hr) && frame) *frame = (LONG)result;
    seeking->Release();
    return hr;
}
