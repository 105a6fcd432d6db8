// CMediaType comparison, tolerant of video format blocks that differ only in
// ways no renderer or decoder cares about (an equivalent format kind, an empty
// rectangle against the whole frame, a frame time one unit off, a top-down
// against a bottom-up YUV frame). Pin negotiation goes through these.
#include "platform/mtype.h"
#include "filters/common/videoformat.h"
#include <cstring>

namespace {
// The length both blocks must reach before two blocks of different lengths are compared.
ULONG MinimumVideoBlockLength(const AM_MEDIA_TYPE& mt) {
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo)) {
        if (mt.cbFormat >= 88 && mt.pbFormat) {
            const BITMAPINFOHEADER* h = &((const VIDEOINFOHEADER*)mt.pbFormat)->bmiHeader;
            if (h->biCompression == FOURCC_VGRY) return h->biSize;
        }
        return 88;
    }
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2)) return 112;
    if (IsEqualGUID(mt.formattype, FORMAT_VGRYVideoInfo)) return 144;
    return 0;
}
}  // namespace

BOOL CMediaType::operator==(const CMediaType& rt) const {
    if (!IsEqualGUID(majortype, rt.majortype) || !IsEqualGUID(subtype, rt.subtype)) return FALSE;
    if (!IsEqualGUID(formattype, rt.formattype)) {
        if (IsVideoFormatType(formattype) && IsVideoFormatType(rt.formattype)) return VideoFormatsEquivalent(this, &rt);
        return FALSE;
    }
    if (cbFormat == rt.cbFormat) {
        if (cbFormat == 0) return TRUE;
        if (!pbFormat || !rt.pbFormat) return FALSE;
        if (std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0) return TRUE;
        return VideoFormatsEquivalent(this, &rt);
    }
    if (cbFormat == 0 || rt.cbFormat == 0 || !IsEqualGUID(majortype, MEDIATYPE_Video)) return FALSE;
    if (!pbFormat || !rt.pbFormat) return FALSE;
    const ULONG minimum = MinimumVideoBlockLength(*this);
    if (minimum == 0 || cbFormat < minimum || rt.cbFormat < minimum) return FALSE;
    const ULONG shorter = cbFormat < rt.cbFormat ? cbFormat : rt.cbFormat;
    if (std::memcmp(pbFormat, rt.pbFormat, shorter) == 0) return TRUE;
    return VideoFormatsEquivalent(this, &rt);
}

BOOL CMediaType::operator!=(const CMediaType& rt) const { return !(*this == rt); }

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (!partial) return FALSE;
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(majortype, partial->majortype)) return FALSE;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(subtype, partial->subtype)) return FALSE;
    if (IsEqualGUID(partial->formattype, GUID_NULL)) return TRUE;
    if (IsEqualGUID(formattype, partial->formattype))
        return FormatBlocksEqual(cbFormat, pbFormat, partial->cbFormat, partial->pbFormat);

    // A VIDEOINFOHEADER against a square-pixel VIDEOINFOHEADER2 or MPEG-2 block, either way round:
    // the latter is converted and the blocks compared.
    const AM_MEDIA_TYPE* plain = nullptr;
    const AM_MEDIA_TYPE* other = nullptr;
    auto isV2 = [](const AM_MEDIA_TYPE* t) {
        return IsEqualGUID(t->formattype, FORMAT_VideoInfo2) || IsEqualGUID(t->formattype, FORMAT_MPEG2Video);
    };
    if (IsEqualGUID(formattype, FORMAT_VideoInfo) && isV2(partial)) { plain = this; other = partial; }
    else if (IsEqualGUID(partial->formattype, FORMAT_VideoInfo) && isV2(this)) { plain = partial; other = this; }
    else return FALSE;
    if (!IsSquarePixelVideoType(other)) return FALSE;
    CMediaType converted;
    if (!CopyAsVideoInfoForMatch(other, &converted)) return FALSE;
    return FormatBlocksEqual(plain->cbFormat, plain->pbFormat, converted.cbFormat, converted.pbFormat);
}
