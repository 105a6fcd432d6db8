// Conversions among VIDEOINFOHEADER, VIDEOINFOHEADER2 and MPEG-2 video blocks,
// and palette copies. Every copy is bounded by the lengths of the blocks it
// reads and writes: a peer's short block is never read past its end.
#pragma once
#include "platform/streams.h"

// Room the readers assume when the caller gives none: the header and a full palette.
constexpr ULONG kVideoInfoRoom = 88 + 1024;
constexpr ULONG kVideoInfo2Room = 112 + 1024;

// In place: the type ends as FORMAT_VideoInfo (fit: grow the frame to the picture aspect).
HRESULT ConvertToVideoInfo(CMediaType* mt, BOOL fitAspect);
// In place: a FORMAT_VideoInfo or grey type becomes FORMAT_VideoInfo2.
HRESULT ConvertToVideoInfo2(CMediaType* mt);
// As ConvertToVideoInfo into a separate type.
HRESULT CopyAsVideoInfo(const AM_MEDIA_TYPE* source, CMediaType* target, BOOL fitAspect);
// The type's header as a VIDEOINFOHEADER (cbTarget bytes of room), with its palette when asked.
HRESULT ReadAsVideoInfo(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER* vih, BOOL palette, ULONG cbTarget = kVideoInfoRoom);
HRESULT ReadAsVideoInfo2(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER2* vih2, BOOL palette, ULONG cbTarget = kVideoInfo2Room);
// A VIDEOINFOHEADER2 (or the start of an MPEG-2 block) of cbSource bytes into a VIDEOINFOHEADER
// of cbTarget bytes; extras: masks, header extension or palette after the header.
void VideoInfo2ToVideoInfo(VIDEOINFOHEADER* target, ULONG cbTarget, const VIDEOINFOHEADER2* source, ULONG cbSource,
                           BOOL fitAspect, BOOL extras);
void VideoInfoToVideoInfo2(VIDEOINFOHEADER2* target, ULONG cbTarget, const VIDEOINFOHEADER* source, ULONG cbSource,
                           BOOL palette);
// Copies a palette (8 bits or less) from after one header to after the other; the caller
// guarantees both blocks hold it.
void CopyPalette(BITMAPINFOHEADER* target, const BITMAPINFOHEADER* source);
// CopyPalette between two media types, each block checked to hold the palette.
HRESULT CopyPaletteOfMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
