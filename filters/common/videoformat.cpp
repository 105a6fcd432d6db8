// Video format block readers and the equivalence rules the tolerant media-type
// comparison stands on.
#include "filters/common/videoformat.h"
#include <cstring>

namespace {
// Each row gives two minimum block lengths, the offset of the bitmap header, and whether the block
// has picture aspect fields of its own. The two lengths differ just for the MPEG formats.
const VideoFormatKind kVideoInfo = { 88, 88, 48, FALSE };
const VideoFormatKind kVideoInfo2 = { 112, 112, 72, TRUE };
const VideoFormatKind kMpeg2Video = { 136, 132, 72, TRUE };
const VideoFormatKind kMpeg1Video = { 104, 96, 48, FALSE };
const VideoFormatKind kGreyVideo = { 144, 144, 48, FALSE };

// YUV layouts whose frames read the same top-down and bottom-up.
const DWORD kOrientationFreeYuv[] = { FOURCC_YUY2, FOURCC_UYVY, FOURCC_YV12, FOURCC_I420, FOURCC_NV12 };

// The negation is done in unsigned arithmetic because the lowest LONG has no positive counterpart.
DWORD AbsHeight(LONG h) { return h < 0 ? 0u - (DWORD)h : (DWORD)h; }

// A zero right or bottom edge counts as the full extent. For a 720 x -480 frame, both an all-zero
// rectangle and (0, 0, 720, 480) cover the whole frame.
BOOL IsWholeFrameRect(const RECT& r, const BITMAPINFOHEADER* h) {
    return r.left == 0 && r.top == 0 && (r.right == 0 || r.right == h->biWidth) &&
           (r.bottom == 0 || (DWORD)r.bottom == AbsHeight(h->biHeight));
}
}  // namespace

const VideoFormatKind* FindVideoFormatKind(const GUID& ft) {
    if (IsEqualGUID(ft, FORMAT_VideoInfo)) return &kVideoInfo;
    if (IsEqualGUID(ft, FORMAT_VideoInfo2)) return &kVideoInfo2;
    if (IsEqualGUID(ft, FORMAT_MPEG2Video)) return &kMpeg2Video;
    if (IsEqualGUID(ft, FORMAT_MPEGVideo)) return &kMpeg1Video;
    if (IsEqualGUID(ft, FORMAT_VGRYVideoInfo)) return &kGreyVideo;
    return nullptr;
}

BOOL IsVideoFormatType(const GUID& ft) { return FindVideoFormatKind(ft) != nullptr; }

// Each output is optional, and none is written when the result is FALSE. The returned header
// points into the type's own block, so it is valid just as long as that block is.
BOOL GetVideoFormatFields(const AM_MEDIA_TYPE* mt, RECT* source, RECT* target, REFERENCE_TIME* frameTime,
                          DWORD* aspectX, DWORD* aspectY, const BITMAPINFOHEADER** header) {
    if (!mt) return FALSE;
    const VideoFormatKind* kind = FindVideoFormatKind(mt->formattype);
    if (!kind || !mt->pbFormat || mt->cbFormat < kind->headerLength) return FALSE;
    // The supported layouts share the leading rectangles and frame time, so one cast reads them
    // whatever the kind.
    const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)mt->pbFormat;
    const BITMAPINFOHEADER* bmi = (const BITMAPINFOHEADER*)(mt->pbFormat + kind->bitmapOffset);
    if (source) *source = vih->rcSource;
    if (target) *target = vih->rcTarget;
    if (frameTime) *frameTime = vih->AvgTimePerFrame;
    DWORD x, y;
    if (kind->aspectFields) {
        const VIDEOINFOHEADER2* vih2 = (const VIDEOINFOHEADER2*)mt->pbFormat;
        x = vih2->dwPictAspectRatioX;
        y = vih2->dwPictAspectRatioY;
    } else {
        x = (DWORD)bmi->biWidth;
        y = AbsHeight(bmi->biHeight);
    }
    if (aspectX) *aspectX = x;
    if (aspectY) *aspectY = y;
    if (header) *header = bmi;
    return TRUE;
}

// Identical rectangles match even without a header. With one, two different spellings of the whole
// frame also match, while a cropped rectangle matches just its exact copy.
BOOL RectsEquivalent(const RECT& r1, const RECT& r2, const BITMAPINFOHEADER* header) {
    if (std::memcmp(&r1, &r2, sizeof(RECT)) == 0) return TRUE;
    if (!header) return FALSE;
    return IsWholeFrameRect(r1, header) && IsWholeFrameRect(r2, header);
}

// The relation is not transitive: frame times 333333 and 333334 match, as do 333334 and 333335,
// but the first and last do not. It should not be used to group or sort types.
BOOL VideoFormatsEquivalent(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
    RECT srcA, tgtA, srcB, tgtB;
    REFERENCE_TIME timeA, timeB;
    DWORD xA, yA, xB, yB;
    const BITMAPINFOHEADER *hA, *hB;
    if (!GetVideoFormatFields(a, &srcA, &tgtA, &timeA, &xA, &yA, &hA)) return FALSE;
    if (!GetVideoFormatFields(b, &srcB, &tgtB, &timeB, &xB, &yB, &hB)) return FALSE;

    // Cross-multiplying in 64 bits compares ratios without reducing them: 4:3 equals 640:480
    // because 4 * 480 = 640 * 3. An aspect of 0:0 matches every other.
    if ((unsigned long long)xA * yB != (unsigned long long)xB * yA) return FALSE;

    if (std::memcmp(hA, hB, sizeof(BITMAPINFOHEADER)) != 0) {
        // When the headers differ, just size, depth and compression have to agree. Differences in
        // fields such as biSizeImage or biClrUsed are tolerated.
        if (hA->biWidth != hB->biWidth || AbsHeight(hA->biHeight) != AbsHeight(hB->biHeight) ||
            hA->biBitCount != hB->biBitCount || hA->biCompression != hB->biCompression)
            return FALSE;
        // The absolute heights already agree, so a difference here is one of sign, meaning the row
        // order. That is accepted just for the listed YUV layouts.
        if (hA->biHeight != hB->biHeight) {
            BOOL free = FALSE;
            for (DWORD cc : kOrientationFreeYuv) free |= hA->biCompression == cc;
            if (!free) return FALSE;
        }
    }

    // The grey format's header extension (up to 84 bytes) is part of the frame description.
    if (hA->biCompression == FOURCC_VGRY && hA->biSize > 40) {
        // With a biSize of 60, the 20 bytes after the standard header are compared. The first
        // type's size sets the range for both blocks.
        const ULONG end = hA->biSize < 84 ? hA->biSize : 84;
        const ULONG offA = (ULONG)((const BYTE*)hA - a->pbFormat), offB = (ULONG)((const BYTE*)hB - b->pbFormat);
        // A block too short to hold the extension cannot be shown to match.
        if (a->cbFormat < offA + end || b->cbFormat < offB + end) return FALSE;
        if (std::memcmp((const BYTE*)hA + 40, (const BYTE*)hB + 40, end - 40) != 0) return FALSE;
    }

    if (timeA == 0) timeA = 333333;
    if (timeB == 0) timeB = 333333;
    // Subtracting as unsigned avoids signed overflow for extreme times. The one-unit tolerance
    // lets 333667 match 333666.
    const long long d = (long long)((unsigned long long)timeA - (unsigned long long)timeB);
    if (d < -1 || d > 1) return FALSE;

    // One header serves both sides because widths and absolute heights were found equal above.
    return RectsEquivalent(srcA, srcB, hA) && RectsEquivalent(tgtA, tgtB, hA);
}

// Two empty blocks are equal whatever their pointers. A null pointer with a nonzero length is
// unequal, even to another null.
BOOL FormatBlocksEqual(ULONG length1, const BYTE* block1, ULONG length2, const BYTE* block2) {
    if (length1 != length2) return FALSE;
    if (length1 == 0) return TRUE;
    return block1 && block2 && std::memcmp(block1, block2, length1) == 0;
}

// Compares the picture aspect with the shown size, which is the target rectangle or, where an
// extent is zero, the frame. A 720 x 480 frame at 4:3 is not square: 3 * 720 = 2160 against 4 *
// 480 = 1920.
BOOL HasSquarePixels(const VIDEOINFOHEADER2* vih2) {
    if (!vih2) return FALSE;
    DWORD w = (DWORD)(vih2->rcTarget.right - vih2->rcTarget.left);
    if (w == 0) w = (DWORD)vih2->bmiHeader.biWidth;
    DWORD h = (DWORD)(vih2->rcTarget.bottom - vih2->rcTarget.top);
    if (h == 0) h = AbsHeight(vih2->bmiHeader.biHeight);
    return vih2->dwPictAspectRatioY * w == vih2->dwPictAspectRatioX * h;
}

BOOL IsSquarePixelVideoType(const AM_MEDIA_TYPE* mt) {
    if (!mt) return FALSE;
    // This layout cannot express another pixel shape, so its block is not even examined.
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) return TRUE;
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) {
        if (mt->cbFormat < 112 || !mt->pbFormat) return FALSE;
        return HasSquarePixels((const VIDEOINFOHEADER2*)mt->pbFormat);
    }
    return FALSE;
}

// The result is a writable pointer into the type's block although mt is const. Replacing or
// freeing the format block invalidates it.
BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE* mt) {
    if (!mt) return nullptr;
    const VideoFormatKind* kind = FindVideoFormatKind(mt->formattype);
    if (!kind || !mt->pbFormat || mt->cbFormat < kind->bitmapLength) return nullptr;
    return (BITMAPINFOHEADER*)(mt->pbFormat + kind->bitmapOffset);
}

// Gives the place where a colour table would start, not proof that there is one. HasFullPalette
// tells whether the entries lie inside the block.
BYTE* GetColorTableOfVideoInfo(const AM_MEDIA_TYPE* mt) {
    if (!mt || !mt->pbFormat) return nullptr;
    ULONG offset;
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->cbFormat >= 88) offset = 48;
    else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) && mt->cbFormat >= 112) offset = 72;
    else return nullptr;
    const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)(mt->pbFormat + offset);
    return mt->pbFormat + offset + h->biSize;
}

DWORD PaletteCountOfHeader(const BITMAPINFOHEADER* header) {
    if (!header || header->biBitCount > 8) return 0;
    // Zero means the full palette by convention, and counts above 256 are treated alike: 4 bits
    // then give 16 entries. This also caps a palette at 1024 bytes.
    if (header->biClrUsed == 0 || header->biClrUsed > 256) return 1u << header->biBitCount;
    return header->biClrUsed;
}

// TRUE means that the palette the header calls for is present in full. Above 8 bits that palette
// is empty, so a complete header is enough and callers must check the depth themselves.
BOOL HasFullPalette(const AM_MEDIA_TYPE* mt) {
    if (!mt || !mt->pbFormat) return FALSE;
    ULONG offset, base;
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) { offset = 48; base = 88; }
    else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2)) { offset = 72; base = 112; }
    else return FALSE;
    if (mt->cbFormat < base) return FALSE;
    const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)(mt->pbFormat + offset);
    const unsigned long long palette = 4ull * PaletteCountOfHeader(h);
    // The palette follows the header at biSize: a header longer than 40 bytes moves it on.
    return mt->cbFormat >= base + palette && mt->cbFormat >= offset + (unsigned long long)h->biSize + palette;
}

// Both outputs are written even on failure, as zeros. FALSE therefore covers two cases: unreadable
// rectangles, and rectangles that both span the whole frame.
BOOL GetVideoRects(const AM_MEDIA_TYPE* mt, RECT* source, RECT* target) {
    RECT s = {}, t = {};
    const BITMAPINFOHEADER* h = nullptr;
    BOOL ok = FALSE;
    if (mt && !IsEqualGUID(mt->formattype, FORMAT_MPEGVideo)) ok = GetVideoFormatFields(mt, &s, &t, nullptr, nullptr, nullptr, &h);
    if (source) *source = s;
    if (target) *target = t;
    if (!ok) return FALSE;
    return !(IsWholeFrameRect(s, h) && IsWholeFrameRect(t, h));
}

// The output starts as a plain copy, and the block is swapped at the very end. After a later FALSE
// it still holds that copy in its original format.
BOOL CopyAsVideoInfoForMatch(const AM_MEDIA_TYPE* source, CMediaType* out) {
    if (!source || !out) return FALSE;
    if (FAILED(out->Set(*source))) return FALSE;
    // A type without a block counts as a success and keeps its format type, so TRUE does not
    // promise FORMAT_VideoInfo.
    if (source->cbFormat == 0 || !source->pbFormat) return TRUE;
    if (IsEqualGUID(source->formattype, FORMAT_VideoInfo)) return TRUE;

    BOOL withPalette;
    ULONG newLength;
    if (IsEqualGUID(source->formattype, FORMAT_VideoInfo2) && source->cbFormat >= 112) {
        withPalette = TRUE;
        newLength = source->cbFormat - 24;
    } else if (IsEqualGUID(source->formattype, FORMAT_MPEG2Video) && source->cbFormat >= 136) {
        withPalette = FALSE;
        // 136 - 48 = 88, so the smallest MPEG-2 block becomes a bare VIDEOINFOHEADER. Longer ones
        // keep the extra length, but the sequence header is not copied and that tail stays zero
        // unless biSize reaches into it.
        newLength = source->cbFormat - 48;
    } else {
        return FALSE;
    }
    const BYTE* src = source->pbFormat;
    const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)(src + 72);
    // The header must lie inside the source block and fit the shorter target block.
    if (72ull + h->biSize > source->cbFormat || 48ull + h->biSize > newLength) return FALSE;
    unsigned long long palette = 0;
    if (withPalette && h->biPlanes == 1 && h->biBitCount <= 8) {
        // Here biClrUsed is used as it stands, without the 256 limit of PaletteCountOfHeader; the
        // length test below bounds it. That test covers the target too, as header and palette both
        // move down by the 24 bytes the block loses.
        palette = 4ull * (h->biClrUsed ? h->biClrUsed : (1u << h->biBitCount));
        if (72ull + h->biSize + palette > source->cbFormat) return FALSE;
    }
    BYTE* block = (BYTE*)CoTaskMemAlloc(newLength);
    if (!block) return FALSE;
    std::memset(block, 0, newLength);
    std::memcpy(block, src, 48);
    std::memcpy(block + 48, src + 72, h->biSize);
    if (palette) std::memcpy(block + 48 + h->biSize, src + 72 + h->biSize, (size_t)palette);
    // The old block is released after the new one is filled, so a failed allocation leaves the
    // output intact.
    CoTaskMemFree(out->pbFormat);
    out->pbFormat = block;
    out->cbFormat = newLength;
    out->formattype = FORMAT_VideoInfo;
    return TRUE;
}
