// Aspect ratios, frame sizes and frame times of video media types.
#pragma once
#include "platform/streams.h"

// Grows the frame in one dimension until width : height = x : y (a negative or zero height
// stays negative).
void FitSizeToAspect(LONG* width, LONG* height, DWORD aspectX, DWORD aspectY);
// The display size of a frame whose samples are spaced hSpacing : vSpacing.
void ApplyPixelAspect(LONG* outWidth, LONG* outHeight, LONG width, LONG height, DWORD hSpacing, DWORD vSpacing);
// The pixel aspect of a width x height frame shown at aspectX : aspectY, reduced.
void GetPixelAspectRatio(DWORD* x, DWORD* y, LONG width, LONG height, DWORD aspectX, DWORD aspectY);
// Reduces a ratio by its greatest common divisor (left alone when either term is below 2).
void ReduceRatio(DWORD* numerator, DWORD* denominator);

// Frame width, height (signed, as in the header) and aspect of a video type.
HRESULT GetVideoSize(const AM_MEDIA_TYPE* mt, LONG* width, LONG* height, DWORD* aspectX, DWORD* aspectY);
HRESULT GetMediaTypePixelAspect(const AM_MEDIA_TYPE* mt, DWORD* x, DWORD* y);
// Sets the picture aspect, converting to VIDEOINFOHEADER2 when the frame is not square already.
HRESULT SetPictureAspect(CMediaType* mt, DWORD aspectX, DWORD aspectY);
// Makes mt follow the picture aspect of a VIDEOINFOHEADER2 reference type.
HRESULT FollowPictureAspect(CMediaType* mt, const AM_MEDIA_TYPE* reference);

// Address of AvgTimePerFrame in a video block of at least 48 bytes, or null.
REFERENCE_TIME* GetFrameTimePointer(const AM_MEDIA_TYPE* mt);
// AvgTimePerFrame, or 333333 when the type has none.
REFERENCE_TIME GetFrameTime(const AM_MEDIA_TYPE* mt);
double GetFrameRate(const AM_MEDIA_TYPE* mt);
HRESULT SetFrameTime(AM_MEDIA_TYPE* mt, REFERENCE_TIME frameTime);
// Replaces a frame time of 333667 by 333666; TRUE when it did.
BOOL NormalizeFrameTime(AM_MEDIA_TYPE* mt);
// The frame number of a media time through the object's IMediaSeeking.
HRESULT FrameNumberOfTime(IUnknown* object, LONGLONG mediaTime, LONG* frame);
