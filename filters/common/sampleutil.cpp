// Sample-property and plane copies.
#include "filters/common/sampleutil.h"
#include <cstring>

namespace {
// S_OK -> TRUE, S_FALSE -> FALSE, anything else is a failure.
BOOL ReadFlag(HRESULT hr, BOOL* value) {
    if (hr == S_OK) { *value = TRUE; return TRUE; }
    if (hr == S_FALSE) { *value = FALSE; return TRUE; }
    return FALSE;
}
}  // namespace

// The steps run in the order below and none is undone, so an E_UNEXPECTED from a later step leaves
// the earlier properties already changed in the target.
HRESULT CopySampleProperties(IMediaSample* source, IMediaSample* target, DWORD flags) {
    if (!source || !target) return E_POINTER;
    if (flags & kCopySampleTime) {
        REFERENCE_TIME start, stop;
        // VFW_S_NO_STOP_TIME is a success code too, but only the start is valid then, so the two
        // are told apart by value. On other answers the target keeps the time it had.
        const HRESULT hr = source->GetTime(&start, &stop);
        if (hr == S_OK) target->SetTime(&start, &stop);
        else if (hr == VFW_S_NO_STOP_TIME) target->SetTime(&start, nullptr);
    }
    if (flags & kCopyMediaTime) {
        LONGLONG start, stop;
        if (source->GetMediaTime(&start, &stop) == S_OK) target->SetMediaTime(&start, &stop);
    }
    if (flags & kCopyMediaType) {
        AM_MEDIA_TYPE* mt = nullptr;
        // S_FALSE with a null type means the format has not changed since the previous sample. A
        // returned type is a copy owned by the caller, hence DeleteMediaType.
        if (source->GetMediaType(&mt) == S_OK && mt) {
            target->SetMediaType(mt);
            DeleteMediaType(mt);
        }
    }
    BOOL value;
    if (flags & kCopyPreroll) {
        if (!ReadFlag(source->IsPreroll(), &value)) return E_UNEXPECTED;
        target->SetPreroll(value);
    }
    if (flags & kCopyDiscontinuity) {
        if (!ReadFlag(source->IsDiscontinuity(), &value)) return E_UNEXPECTED;
        target->SetDiscontinuity(value);
    }
    if (flags & kCopySyncPoint) {
        if (!ReadFlag(source->IsSyncPoint(), &value)) return E_UNEXPECTED;
        target->SetSyncPoint(value);
    }
    if (flags & kCopyData) {
        BYTE *from = nullptr, *to = nullptr;
        if (FAILED(source->GetPointer(&from)) || FAILED(target->GetPointer(&to)) || !from || !to) return E_UNEXPECTED;
        const LONG length = source->GetActualDataLength();
        // A target too small for the data gets nothing rather than a cut frame.
        if (length < 0 || length > target->GetSize()) return E_UNEXPECTED;
        std::memcpy(to, from, length);
        if (FAILED(target->SetActualDataLength(length))) return E_UNEXPECTED;
    }
    return S_OK;
}

// Both planes are packed with no gap between rows and must not overlap, since the rows go through
// memcpy. With 3 rows of 4 bytes, target offset 0 takes source offset 8, 4 takes 4 and 8 takes 0.
void CopyRowsBottomUp(BYTE* target, const BYTE* source, LONG rowBytes, LONG rows) {
    if (!target || !source || rows < 1 || rowBytes <= 0) return;
    for (LONG i = 0; i < rows; ++i)
        std::memcpy(target + (size_t)i * rowBytes, source + (size_t)(rows - 1 - i) * rowBytes, rowBytes);
}

int CopyPlane(const BYTE* source, LONG sourceStride, BYTE* target, LONG targetStride, LONG rows, LONG rowBytes) {
    if (!source || !target) return -1;
    if (rows <= 0 || rowBytes <= 0) return 0;
    if (sourceStride == targetStride && (sourceStride == rowBytes || sourceStride == -rowBytes)) {
        // One block from the plane's lowest address: for a negative stride that is the last row,
        // (rows - 1) strides from the given pointers.
        const ptrdiff_t first = sourceStride < 0 ? (ptrdiff_t)(rows - 1) * sourceStride : 0;
        // Three packed rows of 4 bytes with stride -4 give first = 2 * -4 = -8, and the 12 bytes
        // from there cover all rows.
        std::memcpy(target + first, source + first, (size_t)rows * rowBytes);
        return 0;
    }
    // Strides that differ or leave padding need this path: only rowBytes of each row are written,
    // and the target's padding keeps its contents.
    for (LONG i = 0; i < rows; ++i) {
        std::memcpy(target, source, rowBytes);
        source += sourceStride;
        target += targetStride;
    }
    return 0;
}
