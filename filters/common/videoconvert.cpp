// VIDEOINFOHEADER <-> VIDEOINFOHEADER2 / MPEG-2 conversions and palette copies.
// The source of a conversion is often a peer's format block: each copy of
// masks, header extension, palette or sequence header is cut to what both the
// source and the target block hold.
#include "filters/common/videoconvert.h"
#include "filters/common/videoaspect.h"
#include "filters/common/videoformat.h"
#include <cstring>

namespace {
// Negating as unsigned keeps the lowest LONG defined: -2147483648 becomes 2147483648.
DWORD AbsHeight(LONG h) { return h < 0 ? 0u - (DWORD)h : (DWORD)h; }

// Copies n bytes from source offset so to target offset to, cut to both blocks' lengths.
void BoundedCopy(BYTE* target, ULONG cbTarget, ULONG to, const BYTE* source, ULONG cbSource, ULONG so,
                 unsigned long long n) {
    // Testing the start offsets first keeps the subtractions below from wrapping. A copy that does
    // not fit is shortened without notice to the caller.
    if (to >= cbTarget || so >= cbSource) return;
    if (n > cbTarget - to) n = cbTarget - to;
    if (n > cbSource - so) n = cbSource - so;
    std::memcpy(target + to, source + so, (size_t)n);
}

// The platform's bitmap size: DWORD-aligned rows times abs(height), saturated to 32 bits.
DWORD BitmapSize(const BITMAPINFOHEADER& h) {
    // Rows round up to 32 bits: 5 pixels of 24 bits are 120 bits, padded to 128, so 16 bytes per
    // row.
    const unsigned long long rowBits = (unsigned long long)(DWORD)h.biWidth * h.biBitCount;
    const unsigned long long size = ((rowBits + 31) & ~31ull) / 8 * AbsHeight(h.biHeight);
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)size;
}

// A new FORMAT_VideoInfo block for a VIDEOINFOHEADER2 or MPEG-2 source (task memory).
HRESULT MakeVideoInfoBlock(const AM_MEDIA_TYPE* mt, BOOL fitAspect, BYTE** out, ULONG* outLength) {
    // An MPEG-2 block has its sequence header at offset 132, after fields that VIDEOINFOHEADER has
    // no place for. Those are dropped and the sequence bytes kept, so 140 bytes become 88 + 8 =
    // 96. A VIDEOINFOHEADER2 block just loses the 24 bytes by which its header is longer.
    const BOOL mpeg2 = IsEqualGUID(mt->formattype, FORMAT_MPEG2Video);
    if (mt->cbFormat < (mpeg2 ? 132u : 112u)) return VFW_E_INVALID_MEDIA_TYPE;
    if (!mt->pbFormat) return E_POINTER;
    const ULONG sequence = mpeg2 ? mt->cbFormat - 132 : 0;
    const ULONG length = mpeg2 ? 88 + sequence : mt->cbFormat - 24;
    BYTE* block = (BYTE*)CoTaskMemAlloc(length);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, length);
    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)block;
    // Extras are off for MPEG-2 because the bytes at offset 112 there are MPEG-2 fields, not masks
    // or a palette.
    VideoInfo2ToVideoInfo(vih, length, (const VIDEOINFOHEADER2*)mt->pbFormat, mt->cbFormat, fitAspect,
                          !mpeg2 && mt->cbFormat > 112);
    if (mpeg2 && sequence) {
        // The sequence header becomes an extension of the bitmap header. Growing biSize by its
        // length, 40 to 48 for 8 bytes, lets readers that honour biSize find it.
        std::memcpy(block + 88, mt->pbFormat + 132, sequence);
        vih->bmiHeader.biSize += sequence;
    }
    *out = block;
    *outLength = length;
    return S_OK;
}

// A new FORMAT_VideoInfo2 block for a FORMAT_VideoInfo or grey source (task memory).
HRESULT MakeVideoInfo2Block(const AM_MEDIA_TYPE* mt, BYTE** out, ULONG* outLength) {
    const BOOL grey = IsEqualGUID(mt->formattype, FORMAT_VGRYVideoInfo);
    if (mt->cbFormat < (grey ? 144u : 88u)) return VFW_E_INVALID_MEDIA_TYPE;
    if (!mt->pbFormat) return E_POINTER;
    // Guards the addition below, which would otherwise wrap to a tiny allocation.
    if (mt->cbFormat > 0xFFFFFFFFu - 24) return E_OUTOFMEMORY;
    // Every byte of the source keeps its place after the longer header: 24 more bytes hold
    // the header extension and the palette as well.
    const ULONG length = mt->cbFormat + 24;
    BYTE* block = (BYTE*)CoTaskMemAlloc(length);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, length);
    const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)mt->pbFormat;
    // Bytes beyond the bitmap header's own end are taken as a palette: with biSize 40, a 1112-byte
    // block has them and an 88-byte block does not. The callee also requires a depth of 8 bits or
    // less.
    VideoInfoToVideoInfo2((VIDEOINFOHEADER2*)block, length, vih, mt->cbFormat,
                          mt->cbFormat > 48ull + vih->bmiHeader.biSize);
    *out = block;
    *outLength = length;
    return S_OK;
}

// The type takes ownership of block, which must come from CoTaskMemAlloc because it is later
// released the same way. The old block is freed here, so whatever is needed from it must have been
// copied already.
void ReplaceFormat(AM_MEDIA_TYPE* mt, BYTE* block, ULONG length, const GUID& formattype) {
    CoTaskMemFree(mt->pbFormat);
    mt->pbFormat = block;
    mt->cbFormat = length;
    mt->formattype = formattype;
}

// CopyPalette when the palette lies inside both the source block and the target room.
BOOL CopyPaletteWithin(BITMAPINFOHEADER* target, unsigned long long targetRoom, const BITMAPINFOHEADER* source,
                       unsigned long long sourceRoom) {
    // Deeper formats have no palette, so there is nothing to copy and that counts as success. Both
    // rooms are counted from the start of the bitmap header, not from the start of the format
    // block.
    if (source->biBitCount > 8) return TRUE;
    const unsigned long long palette = 4ull * PaletteCountOfHeader(source);
    // The sums are 64-bit so that a huge biSize cannot wrap past the test. Each side uses its own
    // biSize: an 8-bit palette behind a 40-byte header needs 1064 bytes of room.
    if ((unsigned long long)source->biSize + palette > sourceRoom) return FALSE;
    if ((unsigned long long)target->biSize + palette > targetRoom) return FALSE;
    CopyPalette(target, source);
    return TRUE;
}
}  // namespace

// Null or too short blocks leave the target untouched, and no error is returned, so callers check
// lengths first. MakeVideoInfoBlock and ReadAsVideoInfo both do.
void VideoInfo2ToVideoInfo(VIDEOINFOHEADER* target, ULONG cbTarget, const VIDEOINFOHEADER2* source, ULONG cbSource,
                           BOOL fitAspect, BOOL extras) {
    if (!target || !source || cbTarget < 88 || cbSource < 112) return;
    std::memcpy(target, source, 48);  // rectangles, bit rates, frame time
    target->bmiHeader = source->bmiHeader;
    BITMAPINFOHEADER& h = target->bmiHeader;
    // A picture aspect with a zero term cannot be fitted and leaves the frame size alone. After a
    // fit, the image size is recomputed for the new dimensions. The rectangles are emptied because
    // they described the old ones, and an empty rectangle stands for the whole frame.
    if (fitAspect && source->dwPictAspectRatioX && source->dwPictAspectRatioY) {
        FitSizeToAspect(&h.biWidth, &h.biHeight, source->dwPictAspectRatioX, source->dwPictAspectRatioY);
        h.biSizeImage = BitmapSize(h);
        SetRectEmpty(&target->rcSource);
        SetRectEmpty(&target->rcTarget);
    }
    if (!extras) return;
    const BITMAPINFOHEADER& sh = source->bmiHeader;
    unsigned long long n = 0;
    // Above 8 bits, what follows the header is either three DWORD masks or a header extension, for
    // example 44 bytes when biSize is 84.
    if (sh.biBitCount > 8) {
        if (sh.biCompression == BI_BITFIELDS) n = 12;
        else if (sh.biSize > 40) n = sh.biSize - 40;
    } else {
        n = 4ull * PaletteCountOfHeader(&sh);
    }
    BoundedCopy((BYTE*)target, cbTarget, 88, (const BYTE*)source, cbSource, 112, n);
}

void VideoInfoToVideoInfo2(VIDEOINFOHEADER2* target, ULONG cbTarget, const VIDEOINFOHEADER* source, ULONG cbSource,
                           BOOL palette) {
    if (!target || !source || cbTarget < 112 || cbSource < 88) return;
    // Both structures begin with the same 48 bytes: two rectangles, two rates and the frame time.
    // They differ from there on.
    std::memcpy(target, source, 48);
    const BITMAPINFOHEADER& sh = source->bmiHeader;
    target->dwInterlaceFlags = 0;
    target->dwCopyProtectFlags = 0;
    // The source has no aspect fields, so the frame dimensions stand in, which means square
    // pixels. A height of -480 is stored as 480.
    target->dwPictAspectRatioX = (DWORD)sh.biWidth;
    target->dwPictAspectRatioY = AbsHeight(sh.biHeight);
    target->dwControlFlags = 0;
    target->dwReserved2 = 0;
    target->bmiHeader = sh;
    if (sh.biSize > 40)
        BoundedCopy((BYTE*)target, cbTarget, 112, (const BYTE*)source, cbSource, 88, sh.biSize - 40);
    if (palette && sh.biBitCount < 9) {
        const DWORD count = PaletteCountOfHeader(&sh);
        // The palette starts where the bitmap header ends, so an extended header moves it: biSize
        // 40 gives 88 to 112, biSize 60 gives 108 to 132. Comparing with the block lengths first
        // also makes the casts to ULONG lossless.
        const unsigned long long from = 48ull + sh.biSize, to = 72ull + sh.biSize;
        if (from < cbSource && to < cbTarget)
            BoundedCopy((BYTE*)target, cbTarget, (ULONG)to, (const BYTE*)source, cbSource, (ULONG)from, 4ull * count);
        // The count is written out, so an 8-bit source with biClrUsed 0 ends up with 256.
        target->bmiHeader.biClrUsed = count;
    }
}

// Each palette is located by its own header's biSize, so the two headers may differ in length. The
// target's biSize must therefore be valid before the call.
void CopyPalette(BITMAPINFOHEADER* target, const BITMAPINFOHEADER* source) {
    if (!target || !source || source->biBitCount > 8) return;
    const DWORD count = PaletteCountOfHeader(source);
    std::memcpy((BYTE*)target + target->biSize, (const BYTE*)source + source->biSize, 4 * count);
    target->biClrUsed = count;
}

HRESULT CopyPaletteOfMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    BITMAPINFOHEADER* th = GetBitmapInfoHeader(target);
    const BITMAPINFOHEADER* sh = GetBitmapInfoHeader(source);
    // HasFullPalette accepts just the two VIDEOINFOHEADER kinds, so grey and MPEG sources are
    // refused. Depths must agree because a palette is indexed by pixel value. Types of equal depth
    // above 8 bits succeed with nothing copied.
    if (!th || !sh || !HasFullPalette(source) || th->biBitCount != sh->biBitCount) return E_INVALIDARG;
    const ULONG offset = (ULONG)((BYTE*)th - target->pbFormat);
    const ULONG sourceOffset = (ULONG)((const BYTE*)sh - source->pbFormat);
    // The target's block must hold the palette at its own header's end too.
    if (!CopyPaletteWithin(th, target->cbFormat - offset, sh, source->cbFormat - sourceOffset)) return E_INVALIDARG;
    return S_OK;
}

// A failed conversion leaves the type as it was, because the new block is complete before
// ReplaceFormat swaps it in.
HRESULT ConvertToVideoInfo(CMediaType* mt, BOOL fitAspect) {
    if (!mt) return E_POINTER;
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) return S_OK;
    // A grey block starts with a plain VIDEOINFOHEADER, so changing the format type is enough and
    // the extra header bytes stay in place.
    if (IsEqualGUID(mt->formattype, FORMAT_VGRYVideoInfo)) {
        mt->formattype = FORMAT_VideoInfo;
        return S_OK;
    }
    if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) && !IsEqualGUID(mt->formattype, FORMAT_MPEG2Video))
        return E_INVALIDARG;
    BYTE* block;
    ULONG length;
    HRESULT hr = MakeVideoInfoBlock(mt, fitAspect, &block, &length);
    if (FAILED(hr)) return hr;
    ReplaceFormat(mt, block, length, FORMAT_VideoInfo);
    return S_OK;
}

// Set first copies the whole type, so the fields outside the format block come along, then the
// copied block is replaced by one built from the source. If building that block fails, the target
// is left as a plain copy of the source with its old format type.
HRESULT CopyAsVideoInfo(const AM_MEDIA_TYPE* source, CMediaType* target, BOOL fitAspect) {
    if (!source || !target) return E_POINTER;
    const BOOL v2 = IsEqualGUID(source->formattype, FORMAT_VideoInfo2);
    const BOOL mpeg2 = IsEqualGUID(source->formattype, FORMAT_MPEG2Video);
    if (!v2 && !mpeg2 && !IsEqualGUID(source->formattype, FORMAT_VideoInfo) &&
        !IsEqualGUID(source->formattype, FORMAT_VGRYVideoInfo))
        return E_INVALIDARG;
    if ((v2 || mpeg2) && !source->pbFormat) return E_POINTER;
    if (FAILED(target->Set(*source))) return E_OUTOFMEMORY;
    if (!v2 && !mpeg2) {
        target->formattype = FORMAT_VideoInfo;
        return S_OK;
    }
    BYTE* block;
    ULONG length;
    HRESULT hr = MakeVideoInfoBlock(source, fitAspect, &block, &length);
    if (FAILED(hr)) return hr;
    ReplaceFormat(target, block, length, FORMAT_VideoInfo);
    return S_OK;
}

HRESULT ConvertToVideoInfo2(CMediaType* mt) {
    if (!mt) return E_POINTER;
    // An MPEG-2 block already starts with a complete VIDEOINFOHEADER2, so it is left alone and
    // keeps its format type. Callers must accept either type afterwards.
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) return S_OK;
    if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && !IsEqualGUID(mt->formattype, FORMAT_VGRYVideoInfo))
        return VFW_E_INVALID_MEDIA_TYPE;
    BYTE* block;
    ULONG length;
    HRESULT hr = MakeVideoInfo2Block(mt, &block, &length);
    if (FAILED(hr)) return hr;
    ReplaceFormat(mt, block, length, FORMAT_VideoInfo2);
    return S_OK;
}

// Fills a caller's buffer without allocating or changing the type. Success covers the header; it
// does not promise that a requested palette was copied.
HRESULT ReadAsVideoInfo(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER* vih, BOOL palette, ULONG cbTarget) {
    if (!mt || !vih) return E_POINTER;
    if (cbTarget < 88) return E_INVALIDARG;
    const GUID& ft = mt->formattype;
    if (IsEqualGUID(ft, FORMAT_VideoInfo) || IsEqualGUID(ft, FORMAT_VGRYVideoInfo)) {
        if (mt->cbFormat < (IsEqualGUID(ft, FORMAT_VideoInfo) ? 88u : 144u) || !mt->pbFormat) return E_INVALIDARG;
        std::memcpy(vih, mt->pbFormat, 88);
        // The palette goes in after the header, since CopyPaletteWithin reads the target's biSize.
        // The room excludes the 48 bytes ahead of the bitmap header: the default 1112 leaves 1064,
        // exactly 40 + 1024. A palette that does not fit is left out.
        if (palette && HasFullPalette(mt))
            CopyPaletteWithin(&vih->bmiHeader, cbTarget - 48, &((const VIDEOINFOHEADER*)mt->pbFormat)->bmiHeader,
                              mt->cbFormat - 48);
        return S_OK;
    }
    if (IsEqualGUID(ft, FORMAT_VideoInfo2)) {
        if (mt->cbFormat < 112 || !mt->pbFormat) return E_INVALIDARG;
        VideoInfo2ToVideoInfo(vih, cbTarget, (const VIDEOINFOHEADER2*)mt->pbFormat, mt->cbFormat, FALSE, palette);
        return S_OK;
    }
    if (IsEqualGUID(ft, FORMAT_MPEG2Video)) {
        if (mt->cbFormat < 136 || !mt->pbFormat) return E_INVALIDARG;
        // Just the common prefix and the bitmap header are taken here; the palette flag has no
        // effect and the sequence header is not copied.
        std::memcpy(vih, mt->pbFormat, 48);
        vih->bmiHeader = ((const VIDEOINFOHEADER2*)mt->pbFormat)->bmiHeader;
        return S_OK;
    }
    return VFW_E_INVALID_MEDIA_TYPE;
}

// Unlike ReadAsVideoInfo, this refuses the grey format.
HRESULT ReadAsVideoInfo2(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER2* vih2, BOOL palette, ULONG cbTarget) {
    if (!mt || !vih2) return E_POINTER;
    if (cbTarget < 112) return E_INVALIDARG;
    const GUID& ft = mt->formattype;
    if (IsEqualGUID(ft, FORMAT_VideoInfo)) {
        if (mt->cbFormat < 88 || !mt->pbFormat) return E_INVALIDARG;
        VideoInfoToVideoInfo2(vih2, cbTarget, (const VIDEOINFOHEADER*)mt->pbFormat, mt->cbFormat, palette);
        return S_OK;
    }
    if (IsEqualGUID(ft, FORMAT_VideoInfo2) || IsEqualGUID(ft, FORMAT_MPEG2Video)) {
        if (mt->cbFormat < (IsEqualGUID(ft, FORMAT_VideoInfo2) ? 112u : 136u) || !mt->pbFormat) return E_INVALIDARG;
        // The first 112 bytes of an MPEG-2 block are a VIDEOINFOHEADER2, so one copy serves both
        // types. HasFullPalette is FALSE for MPEG-2, which keeps the palette step to
        // FORMAT_VideoInfo2.
        std::memcpy(vih2, mt->pbFormat, 112);
        if (palette && HasFullPalette(mt))
            CopyPaletteWithin(&vih2->bmiHeader, cbTarget - 72, &((const VIDEOINFOHEADER2*)mt->pbFormat)->bmiHeader,
                              mt->cbFormat - 72);
        return S_OK;
    }
    return E_INVALIDARG;
}
