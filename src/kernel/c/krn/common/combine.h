// Raster combine: a rectangle of a source bitmap combined into an equally
// sized rectangle of a destination of the same depth and order, pixel by pixel,
// with a raster operation on the stored bits or an arithmetic operation on
// samples (combinerows.h), confined to the destination's region and, when the
// source has one, to the source's region laid over the destination.
//
// Coordinates are stored columns and rows. When the two bitmaps' perspectives
// differ, the source rectangle is taken upside down (the destination's first
// row receives the source rectangle's last stored row), which is what turns a
// bottom-up source into a top-down destination. Rows run top to bottom, or
// bottom to top when the source rows lie above the destination's, so a bitmap
// combined into itself reads each row before it is written. Palettes are
// neither read nor changed. The destination's region is restored on every
// exit; rows already combined stay combined after a failure or a stop.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/dis/common/region.h"

// 1; -2 destination null or without data; -789; -13 with a source (word bit
// 0x1000): source null, without data, or of another depth or order, or a grey
// destination whose bit window is not 1 to 16 bits; -1 no work buffers; the
// region services' and access's codes; a failed row read or write's code; the
// status callback's answer other than 1.
int V_CombineBitmaps(BitmapHandle* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                     BitmapHandle* source, int32_t sourceX, int32_t sourceY, uint32_t word);
// Copies the top-left width x height area of the source (in its own top-left
// coordinates) to (x, y) of the destination in top-left coordinates, for
// bitmaps of one perspective or stored top-down and bottom-up (1 and 4). 1; -13
// destination null or without data, source null; -789; -16 for other pairs of
// perspectives (no re-oriented copy of the source is made); the combine's codes.
int V_CombineBitmapsInPerspective(BitmapHandle* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                  BitmapHandle* source);
// The region step on its own: the source's region moved over the destination
// (flipped within the source's height when the perspectives differ) is
// intersected into the destination's. *saved receives a copy of the
// destination's former region (null when it had none) and *changed tells
// whether anything was installed. 1 or the region services' codes (the
// destination then as before).
int combine_source_region(BitmapHandle* destination, const BitmapHandle* source, int32_t dx, int32_t dy,
                          int flipped, BitmapRegion** saved, int* changed);
