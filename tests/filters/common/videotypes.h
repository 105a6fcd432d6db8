// Hand-built video media types and a guard-page block for the format tests.
#pragma once
#include <windows.h>
#include <cstring>
#include <vector>
#include "platform/streams.h"
#include "filters/common/videoguids.h"

namespace vt {
// Builds video media types field by field and places format bytes against an inaccessible page, so
// that tests control exactly what a reader sees. A bitmap header made here goes into a
// VIDEOINFOHEADER or VIDEOINFOHEADER2 type, optionally followed by palette bytes, and two cast
// helpers give access to the resulting block for checks or edits. The guarded block takes raw
// bytes instead and lends them to a plain AM_MEDIA_TYPE, which is valid while the block lives.
inline BITMAPINFOHEADER Header(LONG w, LONG h, WORD bits, DWORD compression) {
    BITMAPINFOHEADER b = {};
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = bits;
    b.biCompression = compression;
    // Rows are padded to 4 bytes: 3 pixels of 24 bits give (72 + 31) & ~31 = 96 bits, or 12 bytes.
    // A top-down (negative) height still gives a positive size.
    b.biSizeImage = (DWORD)(((w * bits + 31) & ~31) / 8 * (h < 0 ? -h : h));
    return b;
}

// A FORMAT_VideoInfo type; extra bytes (palette, masks) follow the 88-byte header.
inline CMediaType Vih(const GUID& subtype, const BITMAPINFOHEADER& bmi, REFERENCE_TIME time = 400000,
                      const std::vector<BYTE>& extra = {}) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.subtype = subtype;
    mt.formattype = FORMAT_VideoInfo;
    std::vector<BYTE> block(88 + extra.size());
    VIDEOINFOHEADER* v = (VIDEOINFOHEADER*)block.data();
    v->AvgTimePerFrame = time;
    v->bmiHeader = bmi;
    if (!extra.empty()) std::memcpy(block.data() + 88, extra.data(), extra.size());
    // SetFormat copies the bytes, so the local vector may go.
    mt.SetFormat(block.data(), (ULONG)block.size());
    return mt;
}

inline CMediaType Vih2(const GUID& subtype, const BITMAPINFOHEADER& bmi, DWORD ax, DWORD ay,
                       REFERENCE_TIME time = 400000, const std::vector<BYTE>& extra = {}) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.subtype = subtype;
    mt.formattype = FORMAT_VideoInfo2;
    std::vector<BYTE> block(112 + extra.size());
    VIDEOINFOHEADER2* v = (VIDEOINFOHEADER2*)block.data();
    v->AvgTimePerFrame = time;
    v->dwPictAspectRatioX = ax;
    v->dwPictAspectRatioY = ay;
    v->bmiHeader = bmi;
    if (!extra.empty()) std::memcpy(block.data() + 112, extra.data(), extra.size());
    mt.SetFormat(block.data(), (ULONG)block.size());
    return mt;
}

// Unchecked cast into the type's own buffer: the format must match, and the pointer dies when the
// format is reallocated.
inline VIDEOINFOHEADER* V1(const CMediaType& mt) { return (VIDEOINFOHEADER*)mt.pbFormat; }
inline VIDEOINFOHEADER2* V2(const CMediaType& mt) { return (VIDEOINFOHEADER2*)mt.pbFormat; }

inline std::vector<BYTE> GreyPalette(int count) {
    std::vector<BYTE> p(4 * count);
    // The fourth byte of an entry stays 0. With 16 entries the step is 255 / 15 = 17; a count of 1
    // avoids dividing by zero.
    for (int i = 0; i < count; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = (BYTE)(count > 1 ? i * 255 / (count - 1) : 0);
    return p;
}

// A block whose last byte is the last readable byte before an inaccessible page: reading
// one byte past its end faults.
class GuardedBlock {
public:
    explicit GuardedBlock(const std::vector<BYTE>& bytes) {
        // Data pages rounded up, plus one guard page: 112 bytes take 1 + 1 pages.
        const SIZE_T page = 4096, pages = (bytes.size() + page - 1) / page + 1;
        base_ = (BYTE*)VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        DWORD old;
        VirtualProtect(base_ + (pages - 1) * page, page, PAGE_NOACCESS, &old);
        // Right-aligned against the guard page: 112 bytes start at 4096 - 112 = 3984.
        data_ = base_ + (pages - 1) * page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
        size_ = (ULONG)bytes.size();
    }
    // MEM_RELEASE needs the original base address and a size of 0.
    ~GuardedBlock() { VirtualFree(base_, 0, MEM_RELEASE); }
    BYTE* data() const { return data_; }
    ULONG size() const { return size_; }
    // A media type that borrows the block (never freed through the type).
    AM_MEDIA_TYPE Type(const GUID& formattype, const GUID& subtype) const {
        AM_MEDIA_TYPE mt = {};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = subtype;
        mt.formattype = formattype;
        mt.cbFormat = size_;
        mt.pbFormat = data_;
        return mt;
    }
private:
    BYTE* base_;
    BYTE* data_;
    ULONG size_;
};
}  // namespace vt
