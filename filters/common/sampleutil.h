// Copying media-sample properties and frame planes.
#pragma once
#include "platform/streams.h"

enum : DWORD {
    kCopySampleTime = 0x1, kCopyMediaTime = 0x2, kCopyMediaType = 0x4, kCopyPreroll = 0x8,
    kCopyDiscontinuity = 0x10, kCopySyncPoint = 0x20, kCopyData = 0x40,
};
// Copies the chosen properties; E_UNEXPECTED for a flag query that answers neither S_OK nor
// S_FALSE, a buffer that cannot be had, or a target buffer too small for the data.
HRESULT CopySampleProperties(IMediaSample* source, IMediaSample* target, DWORD flags);
// target row i := source row rows - 1 - i.
void CopyRowsBottomUp(BYTE* target, const BYTE* source, LONG rowBytes, LONG rows);
// Copies rows of rowBytes, each pointer advancing by its own stride (negative strides go up
// in memory); 0, or -1 for a null source or target.
int CopyPlane(const BYTE* source, LONG sourceStride, BYTE* target, LONG targetStride, LONG rows, LONG rowBytes);
