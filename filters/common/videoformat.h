// Reading video format blocks of any of the five video format kinds
// (VIDEOINFOHEADER, VIDEOINFOHEADER2, MPEG-2, MPEG-1 and the grey format) and
// deciding when two of them describe the same frames. Every reader checks the
// block's length before it touches a field: a short or missing block reads as
// "not a video format" and compares unequal.
#pragma once
#include "platform/streams.h"
#include "filters/common/videoguids.h"

// Lengths of each kind: to read the whole header, and to reach the bitmap header.
struct VideoFormatKind {
    ULONG headerLength;  // length needed to read the header fields
    ULONG bitmapLength;  // length needed to reach the 40-byte bitmap header
    ULONG bitmapOffset;  // where the bitmap header starts
    BOOL aspectFields;   // aspect from dwPictAspectRatioX/Y (else from the frame size)
};
// The kind's lengths, or null for a format type that is not a video format.
const VideoFormatKind* FindVideoFormatKind(const GUID& formattype);

// TRUE for the five video format kinds.
BOOL IsVideoFormatType(const GUID& formattype);
// Rectangles, frame time, aspect and bitmap header of any video block; FALSE for another
// format type or a block shorter than its kind's header length. Out pointers may be null.
BOOL GetVideoFormatFields(const AM_MEDIA_TYPE* mt, RECT* source, RECT* target, REFERENCE_TIME* frameTime,
                          DWORD* aspectX, DWORD* aspectY, const BITMAPINFOHEADER** header);
// Equivalent video formats (a is the type the comparison is made on).
BOOL VideoFormatsEquivalent(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b);
// Equal rectangles, or both a whole-frame rectangle of the header's frame (empty counts as whole).
BOOL RectsEquivalent(const RECT& r1, const RECT& r2, const BITMAPINFOHEADER* header);
// Same length, and length 0 or both blocks present and byte-equal.
BOOL FormatBlocksEqual(ULONG length1, const BYTE* block1, ULONG length2, const BYTE* block2);
// TRUE when the picture aspect equals the frame's own width : height.
BOOL HasSquarePixels(const VIDEOINFOHEADER2* vih2);
// FORMAT_VideoInfo: TRUE; a VIDEOINFOHEADER2-based block of at least 112 bytes: HasSquarePixels.
BOOL IsSquarePixelVideoType(const AM_MEDIA_TYPE* mt);
// The bitmap header inside the block, or null (bitmap-header lengths of the kinds).
BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE* mt);
// The colour table just after the bitmap header, for FORMAT_VideoInfo (88) and FORMAT_VideoInfo2 (112).
BYTE* GetColorTableOfVideoInfo(const AM_MEDIA_TYPE* mt);
// Palette entries a header at 8 bits or less carries: biClrUsed, or 2^biBitCount when that is
// 0 or above 256; 0 above 8 bits.
DWORD PaletteCountOfHeader(const BITMAPINFOHEADER* header);
// TRUE when the block holds the header's whole palette.
BOOL HasFullPalette(const AM_MEDIA_TYPE* mt);
// FALSE when both rectangles are empty or the whole frame, TRUE when either is part of it.
BOOL GetVideoRects(const AM_MEDIA_TYPE* mt, RECT* source, RECT* target);

// The converted copy used by the partial match: a VIDEOINFOHEADER2 or MPEG-2 block turned
// into a VIDEOINFOHEADER block (no aspect fitting) in *out; FALSE when it cannot be done.
BOOL CopyAsVideoInfoForMatch(const AM_MEDIA_TYPE* source, CMediaType* out);
