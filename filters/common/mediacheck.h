// Accepting or refusing proposed video and audio types by a set of flags, and
// the coded aspect codes of MPEG-1 and H.264 streams.
#pragma once
#include "platform/streams.h"

// Video acceptance flags (a subtype is accepted when its flag is set and its header fits).
enum : DWORD {
    kAcceptRgb8Grey = 0x1, kAcceptRgb8 = 0x2, kAcceptRgb555 = 0x4, kAcceptRgb565 = 0x8, kAcceptRgb24 = 0x10,
    kAcceptRgb32 = 0x20, kAcceptYuy2 = 0x40, kAcceptUyvy = 0x80, kAcceptYv12 = 0x100, kAcceptGrey12 = 0x200,
    kAcceptGrey16 = 0x400, kAcceptYuyv = 0x800, kAcceptIyu2 = 0x1000,
    kAcceptAnyAudio = 0x10000, kAcceptPcmAudio = 0x20000,
};
// formatMode: 0 VIDEOINFOHEADER only, 1 VIDEOINFOHEADER2 only, other both.
HRESULT CheckVideoMediaType(const AM_MEDIA_TYPE* mt, DWORD flags, int formatMode);
HRESULT CheckAudioMediaType(const AM_MEDIA_TYPE* mt, DWORD flags);

// The display size for a coded aspect: display codes (2 to 4) or pixel-aspect codes (0 to 29).
void ApplyCodedAspect(LONG width, LONG height, LONG* outWidth, LONG* outHeight, BOOL displayCodes, int code);
// The ratio of a code and whether it is a pixel aspect (TRUE) or a display aspect (FALSE).
void GetCodedAspect(BOOL* isPixelAspect, DWORD* x, DWORD* y, BOOL displayCodes, int code);
