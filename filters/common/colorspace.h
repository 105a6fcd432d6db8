// The framework's colour-space index: one number per uncompressed video layout
// it knows, from which subtype, bit count, compression, stride, frame size and
// pixel-group alignment follow; and the palette, layout and sample-size
// operations built on it.
#pragma once
#include "platform/streams.h"
#include "filters/common/videoguids.h"

typedef int ColorSpaceIndex;
constexpr ColorSpaceIndex kColorSpaceCount = 29;  // indices 0 to 28
constexpr ColorSpaceIndex kColorSpaceUnknown = 29;

// The index of a media type (29 for a layout not in the table).
ColorSpaceIndex ColorSpaceOfMediaType(const AM_MEDIA_TYPE* mt);
// The row's subtype; GUID_NULL for 29 and above (and below 0).
const GUID* SubtypeOfColorSpace(ColorSpaceIndex index);
// Bits per pixel, compression and planar flag of a row; VFW_E_INVALID_MEDIA_TYPE outside the table.
HRESULT ColorSpaceFormat(ColorSpaceIndex index, WORD* bits, DWORD* compression, BOOL* planar);
// Pixel group (1 x 1 for rows without one); returns the index.
ColorSpaceIndex PixelGroupOfColorSpace(ColorSpaceIndex index, int* horizontal, int* vertical);
// Row stride in bytes.
LONG StrideOfColorSpace(ColorSpaceIndex index, LONG width, WORD bits, BOOL planar);
void GetStrideAndImageSize(ColorSpaceIndex index, LONG width, LONG height, WORD bits, BOOL planar, LONG* stride,
                           DWORD* size);
HRESULT GetColorSpaceStride(ColorSpaceIndex index, LONG width, LONG height, LONG* stride, DWORD* size);
// Width and height aligned to whole pixel groups (up or down) and the frame layout that follows.
HRESULT GetAlignedFrameLayout(ColorSpaceIndex index, LONG width, LONG height, BOOL alignUp, LONG* alignedWidth,
                              LONG* alignedHeight, LONG* stride, DWORD* size, WORD* bits, DWORD* compression);
// The frame size in bytes of an uncompressed video type.
HRESULT GetSampleSize(const AM_MEDIA_TYPE* mt, DWORD* size);
// Visible width and height (the rectangle, limited to the frame; the frame for an empty one),
// stride and line count of a frame.
void GetVisibleLayout(const RECT& rect, const BITMAPINFOHEADER* header, LONG* width, LONG* height, LONG* stride,
                      LONG* lines);
HRESULT GetVideoLayout(const AM_MEDIA_TYPE* mt, LONG* width, LONG* height, LONG* stride, LONG* lines);
void ClipRectToFrame(const RECT& rect, LONG frameWidth, LONG frameHeight, LONG* width, LONG* height);

// biClrUsed when it is 1 to 256, else 2^biBitCount.
DWORD PaletteEntryCount(const BITMAPINFOHEADER* header);
// Just after the header (biSize bytes on).
RGBQUAD* GetColorTable(const BITMAPINFOHEADER* header);
// The eight RGB subtypes of rows 0 to 10.
BOOL IsRgbSubtype(const AM_MEDIA_TYPE* mt);
BOOL IsBottomUpRgb(const AM_MEDIA_TYPE* mt);
// TRUE when every entry is grey and the entries make a ramp from black to white.
BOOL IsGreyPalette(const RGBQUAD* entries, DWORD count);
// The type's palette is a grey ramp (read only inside the format block).
BOOL HasGreyPalette(const AM_MEDIA_TYPE* mt);
BOOL HasGreyPaletteVideoInfo(const VIDEOINFOHEADER* vih, ULONG cbFormat);
BOOL HasGreyPaletteVideoInfo2(const VIDEOINFOHEADER2* vih2, ULONG cbFormat);

// A complete uncompressed video type (format type FORMAT_VideoInfo or FORMAT_VideoInfo2 set
// beforehand) for a row of the table.
HRESULT BuildVideoMediaType(CMediaType* mt, const GUID* subtype, LONG width, LONG height, REFERENCE_TIME frameTime,
                            ColorSpaceIndex index);
// Fills a frame with black of the type's layout.
HRESULT FillFrameBlack(const AM_MEDIA_TYPE* mt, BYTE* buffer, LONG length);
HRESULT FillSampleBlack(const AM_MEDIA_TYPE* mt, IMediaSample* sample);
