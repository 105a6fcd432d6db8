// Area reduction passes: every destination row of a vertical reduction as the
// area average of the source rows under it.
//
// Numeric contract (F fraction bits, ONE = 2^F):
// - rowStep = (source height x ONE) / destination height, truncated, in 64
//   bits; qy = source height / destination height. Destination row d covers
//   the interval d x rowStep / ONE .. (d + 1) x rowStep / ONE in source rows:
//   a top edge row with weight ONE - (d x rowStep mod ONE), fully covered rows
//   with weight ONE, a bottom edge row with weight (d + 1) x rowStep mod ONE.
//   Row reads past the last source row repeat it; a bottom edge at the
//   source's height is left out.
// - Each average is the weighted sum over the total weight, truncated (signed
//   16-bit samples toward zero); no rounding, no saturation (averages lie in
//   the sample range).
// - Alpha weighting (8- and unsigned 16-bit samples, 4 channels, alpha set):
//   a row with coverage w and alpha a weighs its colour (a + 1) x w (in full,
//   also for 8-bit samples), its alpha w.
// - A whole-number ratio goes to box_reduce_rows (reducepass.h): the 64-bit
//   forms to the 64-bit one, the 32-bit forms to the 32-bit one; the averages
//   are the same as on the fractional path.
// - The 32-bit forms fall back to 64-bit sums where area_pass_needs_64 says
//   32 bits could overflow, so the choice of form is one of speed only.
//   The _s forms read 16-bit samples as signed; other sample widths are
//   unsigned in every form.
//
// Each interior source row is fetched once; an edge row shared by two
// destination rows is fetched once and kept. Rows, progress and failures as
// in reducepass.h.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/reducepass.h"

// Whether a vertical reduction by qy (whole part) needs 64-bit sums for samples
// of sampleBits (signed: signed 16-bit samples) with the channels and alpha
// flag given, in the F-bit build: always for 32-bit samples and for 16-bit
// samples with alpha weighting; 8-bit alpha-weighted, 16-bit and signed 16-bit
// samples from qy + 2 >= 2^(16 - F); other 8-bit samples from qy + 2 >= 2^(24 - F).
bool area_pass_needs_64(int fractionBits, int32_t sampleBits, int32_t channels, int32_t alpha, int32_t signedSamples,
                        int64_t qy);

// Precondition: the destination is shorter than the source (else -13); both
// bitmaps accessed by the caller. Status as box_reduce_rows.
template <int F>
int area_reduce_rows_u64(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args);
template <int F>
int area_reduce_rows_s64(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args);
template <int F>
int area_reduce_rows_u32(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args);
template <int F>
int area_reduce_rows_s32(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args);

// Adds a working row of `samples` samples with weight w to sumEdge: with alpha
// weighting per pixel cw = (a + 1) x w, colour sums += sample x cw, the alpha
// sum += a x w and colourWeight[pixel] += cw; otherwise sums += sample x w
// (16-bit samples signed when the source has BITMAP_SIGNED).
void accumulate_edge_row_u64(const BitmapHandle* source, uint64_t* sumEdge, const void* row, uint32_t samples,
                             int32_t sampleBits, int32_t channels, int32_t alpha, uint32_t w, uint64_t* colourWeight);
void accumulate_edge_row_s64(const BitmapHandle* source, int64_t* sumEdge, const void* row, uint32_t samples,
                             int32_t sampleBits, int32_t channels, int32_t alpha, uint32_t w, int64_t* colourWeight);
void accumulate_edge_row_u32(const BitmapHandle* source, uint32_t* sumEdge, const void* row, uint32_t samples,
                             int32_t sampleBits, int32_t channels, int32_t alpha, uint32_t w, uint32_t* colourWeight);
void accumulate_edge_row_s32(const BitmapHandle* source, int32_t* sumEdge, const void* row, uint32_t samples,
                             int32_t sampleBits, int32_t channels, int32_t alpha, uint32_t w, int32_t* colourWeight);
