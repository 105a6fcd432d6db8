// Colour count: the distinct colours of a bitmap inside its region, and on
// request the first ones met, in scan order (rows top down, each row's region
// runs left to right).
//
// Colours are compared through a key per depth looked up in a presence set of
// one bit per possible key: palette bitmaps key a pixel by the first palette
// entry of its colour, grey bitmaps by the sample's bit-window value (or the
// colour a 12- or 16-bit bitmap's look-up table gives it), 16-bit colour by its
// 15 or 16 bits, deeper colour by its three top bytes (alpha ignored). The scan
// ends as soon as no further colour can appear.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// *count: with a list, its capacity C on entry; on success the number of
// distinct colours, at most C + 1 with a list (the first C of them in it, as
// RGBQUAD entries). 1; -2 null or without data; -13 a null count, or a grey
// bitmap whose LowBit lies above its HighBit; -1 no memory; the access's, a row
// read's or a region read's failure; the status callback's answer (then
// *count is not written).
int V_GetBitmapColorCount(BitmapHandle* bitmap, uint32_t* count, RGBQUAD* list);
