// Picture aspect of a frame from its pixel spacing (horizontal : vertical):
// the frame is stretched along one axis, each product rounded to the nearest.
#pragma once
#include "platform/streams.h"

inline void IsoApplyPixelAspect(LONG* outW, LONG* outH, LONG w, LONG h, DWORD hs, DWORD vs) {
    *outW = w;
    *outH = h;
    if (hs == vs || hs == 0 || vs == 0) return;
    if (hs < vs) *outH = (LONG)llMulDiv(h, vs, hs, hs / 2);
    else *outW = (LONG)llMulDiv(w, hs, vs, vs / 2);
}
