// Grayscale conversion: a bitmap of any depth turned into an 8-, 12-, 16- or
// 32-bit grey bitmap in place, and the range of a 32-bit grey bitmap's samples.
//
// Numeric contract: the grey of a colour is (blue + 5 green + 2 red + 4) >> 3
// on 8-bit channels (palette entries, 16-bit colour widened to 8 bits by
// repeating its top bits, 24- and 32-bit colour) or on 16-bit channels (48-
// and 64-bit colour). 8-bit grey widens as 16 v + v / 17 (12 bits), v x 257
// and v x 0x01010101; 16-bit grey narrows by shifts. Grey sources go through
// the channel normalisers (normalize.h) with their look-up tables and bit
// window; 32-bit grey sources are stretched from the lowest to the highest
// sample of the whole bitmap.
//
// The grey picture is built in a second handle; on success the old data are
// freed and the caller's handle takes the new one's fields (keeping its region,
// attached data and the reserved word that handle copies carry). A failed or
// stopped conversion leaves the caller's bitmap as it was.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// 1; -2 null, without data, or a palette shorter than nColors; -789; -27 a
// depth other than 8, 12, 16, 32; -1486 a look-up table that does not cover
// its window; -13 a grey source whose LowBit lies above its HighBit; -1 no
// memory; the allocation's, access's or a row read's or write's failure; the
// status callback's value that stopped it.
int V_GrayscaleBitmap(BitmapHandle* bitmap, int32_t bitsPerPixel);

// The lowest and highest sample of a 32-bit grey bitmap inside its bit window
// (signed, unsigned or floating-point samples; samples that are not a number
// are skipped). Floating-point data give the float range and, widened away
// from zero by 0.99 and truncated, a 64-bit one; integer data give the 64-bit
// range and its floats. Every out pointer may be null; what was not found
// reads 0. 1; 0 for a null bitmap (nothing written); -789 (nothing written);
// -13 not 32-bit grey, a size below 1, an empty window or a failed row read;
// -1 no memory; the access's failure.
int get_gray_min_max(BitmapHandle* bitmap, int64_t* minimum, int64_t* maximum, float* floatMinimum,
                     float* floatMaximum);
int get_gray_min_max(BitmapHandle* bitmap, int64_t* minimum, int64_t* maximum);

// count bytes, one per bit of src from its most significant bit: the clear
// value for a 0 bit, the set value for a 1 bit.
void expand_bits_to_gray8(int32_t count, const uint8_t* src, uint8_t* dst, uint8_t clearValue, uint8_t setValue);
