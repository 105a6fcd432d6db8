// Building complete uncompressed video types from the colour-space table, and
// filling frames with black.
#include "filters/common/colorspace.h"
#include "filters/common/trace.h"
#include "filters/common/videoformat.h"
#include <cstring>

namespace {
// Entries follow RGBQUAD order, which is blue, green, red, reserved, so { 0, 0, 128, 0 } is maroon
// and not navy. The position in the array is the 4-bit pixel value.
const RGBQUAD kVgaColours[16] = {
    { 0, 0, 0, 0 },       { 0, 0, 128, 0 },     { 0, 128, 0, 0 },   { 0, 128, 128, 0 },
    { 128, 0, 0, 0 },     { 128, 0, 128, 0 },   { 128, 128, 0, 0 }, { 128, 128, 128, 0 },
    { 192, 192, 192, 0 }, { 0, 0, 255, 0 },     { 0, 255, 0, 0 },   { 0, 255, 255, 0 },
    { 255, 0, 0, 0 },     { 255, 0, 255, 0 },   { 255, 255, 0, 0 }, { 255, 255, 255, 0 },
};  // black, maroon, green, olive, navy, purple, teal, grey, silver, red, lime, yellow, blue, fuchsia, aqua, white

// The caller must provide the room, since nothing here checks it: 12 bytes for the masks of
// indexes 3 and 4, otherwise 4 << bits bytes. BuildVideoMediaType sizes its block by the same
// rule.
void WriteColourTable(ColorSpaceIndex index, WORD bits, BYTE* table) {
    if (index == 3 || index == 4) {
        const DWORD masks[2][3] = { { 0x7C00, 0x03E0, 0x001F }, { 0xF800, 0x07E0, 0x001F } };
        std::memcpy(table, masks[index - 3], 12);
        return;
    }
    RGBQUAD* q = (RGBQUAD*)table;
    const DWORD count = 1u << bits;
    const BOOL grey = index == 5 || index == 7 || index == 9;
    for (DWORD i = 0; i < count; ++i) {
        RGBQUAD c = {};
        if (bits == 1) {
            c.rgbRed = c.rgbGreen = c.rgbBlue = i ? 255 : 0;
        } else if (grey) {
            c.rgbRed = c.rgbGreen = c.rgbBlue = (BYTE)(255 * i / (count - 1));  // 17 * i for 4 bits, i for 8
        } else if (bits == 4) {
            c = kVgaColours[i];
        } else if (bits == 8) {
            // The index is split as RRRGGGBB. Adding 3 before dividing by 7 rounds to the nearest
            // level: red 4 gives (1020 + 3) / 7 = 146. The two blue bits need no rounding, as 85 *
            // 3 is exactly 255.
            c.rgbRed = (BYTE)((255 * (i >> 5) + 3) / 7);
            c.rgbGreen = (BYTE)((255 * ((i >> 2) & 7) + 3) / 7);
            c.rgbBlue = (BYTE)(85 * (i & 3));
        }
        q[i] = c;
    }
}

// In video-range YUV, luma 16 with chroma 128 is black. Both chroma planes follow the luma
// directly, so one fill serves separate U and V planes as well as interleaved UV. The caller
// ensures that ySize + 2 * uvSize fits the buffer.
void FillPlanes(BYTE* buffer, unsigned long long ySize, unsigned long long uvSize) {
    std::memset(buffer, 16, (size_t)ySize);
    std::memset(buffer + ySize, 128, (size_t)(2 * uvSize));
}
}  // namespace

// The caller selects the block layout by setting mt->formattype beforehand. A bad layout index or
// format type is reported before the old format block is touched.
HRESULT BuildVideoMediaType(CMediaType* mt, const GUID* subtype, LONG width, LONG height, REFERENCE_TIME frameTime,
                            ColorSpaceIndex index) {
    if (!mt || !subtype) return E_POINTER;
    LONG w, h, stride;
    DWORD size, compression;
    WORD bits;
    HRESULT hr = GetAlignedFrameLayout(index, width, height, FALSE, &w, &h, &stride, &size, &bits, &compression);
    if (FAILED(hr)) return hr;
    // Three DWORD masks for indexes 3 and 4, or a full palette: 4 << 8 = 1024 bytes at 8 bits, 64
    // at 4 bits.
    const ULONG table = (index == 3 || index == 4) ? 12 : bits <= 8 ? 4u << bits : 0;
    ULONG header;
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) header = 88;
    else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2)) header = 112;
    else return VFW_E_TYPE_NOT_ACCEPTED;
    BYTE* block = mt->AllocFormatBuffer(header + table);
    if (!block) return E_OUTOFMEMORY;
    // Fields not assigned below rely on this zeroing, such as the bit rate when the frame time is
    // not positive.
    std::memset(block, 0, header + table);

    VIDEOINFOHEADER* vih = (VIDEOINFOHEADER*)block;
    SetRect(&vih->rcSource, 0, 0, w, h);
    vih->rcTarget = vih->rcSource;
    vih->AvgTimePerFrame = frameTime;
    vih->dwBitErrorRate = 0;
    // Bits per second: bytes per frame * 8 * 10^7 / frame time, rounded.
    if (frameTime > 0) {
        // Half the divisor is added so the division rounds. A 614400-byte frame at 333333 gives
        // 147456147 bits per second. Larger rates saturate because the field has 32 bits.
        const long long rate = llMulDiv((LONGLONG)size, 80000000, frameTime, frameTime / 2);
        vih->dwBitRate = rate > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (DWORD)rate;
    }
    // In both layouts the bitmap header is the last 40 bytes of the fixed part, at offset 48 or
    // 72.
    BITMAPINFOHEADER* bmi = (BITMAPINFOHEADER*)(block + header - 40);
    if (header == 112) {
        VIDEOINFOHEADER2* vih2 = (VIDEOINFOHEADER2*)block;
        vih2->dwPictAspectRatioX = (DWORD)w;
        vih2->dwPictAspectRatioY = (DWORD)h;
    }
    bmi->biSize = 40;
    bmi->biWidth = w;
    bmi->biHeight = h;
    bmi->biPlanes = 1;
    bmi->biBitCount = bits;
    bmi->biCompression = compression;
    bmi->biSizeImage = size;
    if (table) {
        WriteColourTable(index, bits, block + header);
        // The masks are not colours, so biClrUsed stays zero for them.
        if (bits <= 8) bmi->biClrUsed = 1u << bits;
    }
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = *subtype;
    mt->bTemporalCompression = FALSE;
    mt->SetSampleSize(size);
    return S_OK;
}

HRESULT FillFrameBlack(const AM_MEDIA_TYPE* mt, BYTE* buffer, LONG length) {
    if (!mt || !buffer || length <= 0) return S_OK;
    const DWORD code = FOURCCMap(&mt->subtype).GetFOURCC();
    // GetFOURCC just reads the first DWORD of the GUID. Rebuilding the GUID from it and comparing
    // shows whether the subtype really is a FOURCC one.
    const BOOL fourcc = IsEqualGUID(mt->subtype, FOURCCMap(code));
    if (fourcc && code == FOURCC_YUY2) {
        // YUY2 alternates luma and chroma bytes. An odd last byte is left as it was.
        for (LONG i = 0; i + 1 < length; i += 2) {
            buffer[i] = 0x10;
            buffer[i + 1] = 0x80;
        }
        return S_OK;
    }
    if (fourcc && (code == FOURCC_YV12 || code == FOURCC_I420 || code == VideoFourCC('I', 'Y', 'U', 'V') ||
                   code == FOURCC_NV12)) {
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(mt);
        unsigned long long ySize = 0, uvSize = 0;
        if (h) {
            // Subtracting in 64 bits turns a top-down height of -480 into 480 lines.
            const unsigned long long w = (DWORD)h->biWidth, lines = h->biHeight < 0 ? 0ull - h->biHeight : h->biHeight;
            ySize = w * lines;
            // Chroma dimensions round up: a 5 x 3 frame has 15 luma bytes and 3 * 2 = 6 bytes per
            // chroma plane, 27 in all.
            uvSize = ((w + 1) / 2) * ((lines + 1) / 2);
            if (ySize + 2 * uvSize <= (unsigned long long)length) {
                FillPlanes(buffer, ySize, uvSize);
                return S_OK;
            }
            TracePrintf("\nVSync: warning! ActualLength=%d < (ySize=%d) + (uvSize=%d) * 2)", (int)length, (int)ySize,
                        (int)uvSize);
        }
        // Without a usable header the split comes from the length alone, at 12 bits per pixel:
        // 460800 bytes become 307200 of luma and twice 76800 of chroma. This split always fits the
        // buffer.
        ySize = 2ull * length / 3;
        uvSize = (length - ySize) / 2;
        FillPlanes(buffer, ySize, uvSize);
        return S_OK;
    }
    std::memset(buffer, 0, length);
    return S_OK;
}

// The fill covers the actual data length, not the buffer's capacity, so that length must be set
// first. A sample without a readable pointer is skipped and still counts as success.
HRESULT FillSampleBlack(const AM_MEDIA_TYPE* mt, IMediaSample* sample) {
    if (!sample) return E_POINTER;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p)) || !p) return S_OK;
    return FillFrameBlack(mt, p, sample->GetActualDataLength());
}
