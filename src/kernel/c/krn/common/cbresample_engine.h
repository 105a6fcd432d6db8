// The row engine of the callback resampler (cbresample.h): one piece of one
// output row, up to P = min(output width, 4096) pixels from an output column.
//
// A piece is made in four layers: its geometry (the output pixels it holds and
// the span of a source row that feeds them); fetching that span through the
// job's row callback or its row cache and converting it to the working format;
// the horizontal step (nearest: stretch_row; box/linear: the fixed-point
// stages; spline: the spline stages), which gives a working row of the piece;
// and the vertical step (box average when shrinking; repetition, exact integer
// linear steps or a four-row cubic spline when growing), whose result is
// converted or dithered into the caller's buffer.
//
// Geometry: W, H the source size, w, h the output size, products of a
// coordinate and a size in 64 bits. A whole row is made of the pieces that
// start at the multiples of P. Nearest and narrowing pieces start at source
// pixel x W / w with the step accumulator x W mod w, so that every piece walks
// the index map floor(i W / w) of the whole row. Box widening pieces start
// hInt / 2 output pixels early at the source pixel that begins their linear
// segment; spline widening pieces trunc(0.5 / step) early with up to 5 guard
// pixels before it. Where a piece's pixels would depend on its start (the area
// walk of a reduction by a ratio that is not whole, whose first pixel takes the
// exact ratio and the others the rounded step; the spline of a widening), a
// piece from column x is computed as the whole row's piece that holds x, from
// that piece's start up to the last pixel asked for: every output pixel is the
// same however its row is asked for. Vertically, output row r of a growing job stands on
// source row floor(((rr + 1) H - 1) / h) (nearest, box; rr = r - vInt / 2 for
// box) or at trunc(rr x H / h) with the fraction t (spline; rr = r -
// trunc(0.5 h / H)), and a shrinking job averages the rows from r H / h.
//
// The engine remembers the last piece of a growing job, so that the same
// piece, or the piece of the next or previous row with the same column and
// byte count, costs at most one source row. One thread at a time per job.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// The row callback of a job: copies `bytes` bytes of stored source row `row`,
// starting at the byte that holds source pixel `column`, into `buffer` and
// returns 1; any other result is handed back to the caller unchanged.
typedef int (*ResampleRowCallback)(BitmapHandle* source, void* buffer, int32_t row, int32_t column, int32_t bytes,
                                   void* userData);

const uint32_t RESAMPLER_STATE_SIZE = 2636;
const int32_t RESAMPLER_PIECE_PIXELS = 4096;

struct ResamplerRowCacheEntry {
    int32_t row;  // -1: holds no row
    uint8_t* buffer;  // the source's BytesPerLine bytes
    ResamplerRowCacheEntry* next;
};

// Whole source rows kept for a shrinking job whose rows come in several
// pieces: each source row is then read once. Most recently used first.
struct ResamplerRowCache {
    int32_t capacity;
    int32_t count;
    int32_t lowest;   // -1 when none
    int32_t highest;
    ResamplerRowCacheEntry* head;
};

struct ResamplerPiece {
    int32_t count;     // output pixels of the piece
    int32_t xs;        // output column of the first delivered pixel
    int32_t dstStart;  // output column of the working row's first pixel
    int32_t x0;        // source pixel the horizontal step starts from
    int32_t first;     // first source pixel fetched
    int32_t acc0;      // step accumulator at x0
    int32_t end;       // one past the last source pixel fetched
    int32_t alignedStart;  // first rounded down to a byte boundary of the source depth
    int32_t fetchBytes;
    int32_t samples;   // (xs - dstStart + count) x channels
};

// One job. The record is RESAMPLER_STATE_SIZE bytes, zero-filled at creation;
// its first word holds that size.
struct ResamplerState {
    uint32_t Size;
    BitmapHandle* Source;
    BitmapHandle DitherHandle;     // carries the dither record when dithering
    BitmapHandle* DitherHandlePtr;
    int32_t Dithering;
    int32_t SourceLocked;
    int32_t WidenX, WidenY;
    int32_t WorkBits;              // 8, 16, 24, 32, 48 or 64
    int32_t SampleBits;            // 8 or 16
    int32_t Channels;
    int32_t WorkPixelBytes;
    int32_t WorkOrder;             // 1 colour, 2 grey
    int32_t ReadDepth;             // source depth fetched pixels are converted from (0: grey-ramp indexes)
    int32_t ConvDepth;             // depth they are converted to (0: 8-bit grey)
    int32_t OutDepth;              // output depth (0: 8-bit grey without palette)
    int32_t OutDepthForSizes;      // OutDepth, 8 when it is 0
    int32_t OutOrder;
    uint32_t SourceRowBytes;
    uint32_t WorkPieceBytes;
    uint32_t SamplesPerPiece;
    uint32_t OutPieceBytes;
    uint32_t OutBufferBytes;
    uint32_t WorkRowBytes;         // bytes of each working row (a piece with its lead-in)
    int32_t PieceWidth;            // P
    int32_t HInt, HRem;
    int32_t VInt, VRem, VAcc;
    int32_t SourceWidth, SourceHeight, SourceBits, SourceOrder;
    int32_t OutWidth, OutHeight;
    RGBQUAD SourcePalette[256];
    uint32_t SourcePaletteCount;
    RGBQUAD OutPalette[256];
    uint32_t OutPaletteCount;
    uint8_t* SourceRow;
    uint8_t* OutBuffer;
    uint8_t* RowA;
    uint8_t* RowB;
    uint8_t* SplineRows[3];        // S0, S1, S2
    float* SplineFloats[5];        // second derivatives of A, S0, S1, B, and the shared scratch
    int32_t* LinearSteps;          // per sample: integer step, remainder step, remainder
    int32_t* LinearRemSteps;
    int32_t* LinearRems;
    int64_t* Sums;                 // per sample, shrinking jobs
    int32_t CurrentRow;            // the source row the vertical step stands on
    int32_t LastValid, LastRow, LastColumn, LastDstStart, LastXs, LastBytes;
    ResampleRowCallback Callback;
    void* UserData;
    int32_t GreyLow, GreyHigh;     // bit window of grey source samples
    ResamplerPiece Piece;
    int32_t RunRemaining, RunLength;
    int32_t Spline, Linear;        // filter flags after the creation's adjustment
    int32_t SignedSamples;
    int32_t SameSizeAndDepth, SameSize;
    uint32_t Flags;
    float SplineT, SplineStepY;
    uint32_t Mask32;
    int32_t Shift32;
    const RGBQUAD* Lut;            // source palette table, or a grey source's 8-bit table
    const uint16_t* Lut16;
    int32_t HasGreyLut;            // the working format took a grey look-up table
    ResamplerRowCache* Cache;
};
static_assert(sizeof(ResamplerState) <= RESAMPLER_STATE_SIZE, "the state fits its record");

// One piece of output row r from column x, n bytes into buffer. 1; -13 for a
// null state, a wrong size word or a request outside the output; a row
// callback's status (the job stays usable).
int resample_row_piece(ResamplerState* state, void* buffer, int32_t r, int32_t x, int32_t n, int32_t alpha);

// Depth 32: the first three samples of each 4-byte pixel become s x (a + 1) >> 8
// (a its fourth byte); depth 64 likewise with 16-bit samples and >> 16. Other
// depths, and bytes past the last whole pixel, are left alone.
void premultiply_alpha_row(int32_t depth, void* buffer, int32_t bytes);

// The row cache: 1 or -1 (init); fetch: 1, -814 for a null source, callback or
// destination, or the callback's status.
int row_cache_init(ResamplerRowCache** cache, int32_t capacity);
int row_cache_fetch(ResamplerRowCache* cache, BitmapHandle* source, ResampleRowCallback callback, void* userData,
                    int32_t row, void* destination, int32_t column, int32_t bytes);
void row_cache_clear(ResamplerRowCache* cache);  // frees every entry and the cache
