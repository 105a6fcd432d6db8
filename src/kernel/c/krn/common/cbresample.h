// The callback resampler: a resized copy of a source bitmap produced one piece
// of an output row at a time, on demand, without holding the whole source or
// the whole result. A caller opens a job for a source, an output size, depth,
// palette and flags; asks for pieces of output rows (row, start column, byte
// count) in any order; and ends the job. Source pixels come through a row
// callback (the default reads the source's stored rows). No progress is
// reported.
//
// Each axis is resampled on its own: nearest neighbour (no filter flag),
// box/linear (0x10: area averaging when the axis shrinks, exact integer linear
// interpolation when it grows) or cubic spline (0x20, switched to box/linear
// when neither axis grows). Work happens in a format chosen from the source
// and the output; pieces are converted into the output depth and order, or
// dithered into the output palette for palette depths. The row engine is
// cbresample_engine.h.
//
// Flags (other bits are kept and ignored): 0x0004 output order 1, else 0x0080
// order 2 (grey), else 0x4000 order 7, else 0; 0x0010 box/linear; 0x0020
// spline, and the alpha flag of every piece (colour premultiplied or weighted
// by alpha); 0x1000 grey sources work in 16-bit grey and apply their look-up
// table on output; 0x2000 grey sources work in 16-bit grey without table;
// bits 16-23 the dither method.
//
// The source stays locked and must stay valid and unchanged from the opening
// to the end of the job. A job is used by one thread at a time.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/cbresample_engine.h"

enum CallbackResampleFlag : uint32_t {
    CBRESAMPLE_CLEARED = 0x0002,
    CBRESAMPLE_ORDER_1 = 0x0004,
    CBRESAMPLE_LINEAR = 0x0010,
    CBRESAMPLE_SPLINE = 0x0020,
    CBRESAMPLE_ORDER_GREY = 0x0080,
    CBRESAMPLE_LUT_ON_OUTPUT = 0x1000,
    CBRESAMPLE_GREY_NO_LUT = 0x2000,
    CBRESAMPLE_ORDER_7 = 0x4000,
};

// Opens a job. width or height may be 0 (computed from the other with the
// source's aspect); bitsPerPixel 0 means 8-bit grey without palette; palette
// (or null) and nColors describe the output palette (0 entries mean 256).
// 1 with the new state in *outState; -2 a null or unallocated source; -789;
// -13 a null outState, a refused size, an nColors above 256 or below 0 (the
// source's or the argument), an output depth other than 0 to 8, 12, 16, 24,
// 32, 48, 64; -1 without memory; dither set-up and source access statuses.
int V_ResampleBitmapWithCallback(BitmapHandle* source, int32_t width, int32_t height, int32_t bitsPerPixel,
                                 const RGBQUAD* palette, int32_t nColors, uint32_t flags,
                                 ResampleRowCallback rowCallback, void* userData, ResamplerState** outState);
// The same without clearing flag 0x0002.
int resample_with_callback(BitmapHandle* source, int32_t width, int32_t height, int32_t bitsPerPixel,
                           const RGBQUAD* palette, int32_t nColors, uint32_t flags, ResampleRowCallback rowCallback,
                           void* userData, ResamplerState** outState);

// bytes bytes of output row `row` (stored row order of the source) from the
// byte that holds output pixel `column`, made in pieces that end at the
// multiples of P pixels, as the pieces of the whole row do. 1; -13 for a null
// or foreign state, a null buffer, a byte count of 0 or less, a row or column
// outside the output; -74, nothing written, when the bytes reach past the
// row's last byte; a row callback's status.
int V_GetResampledBitmapRow(ResamplerState* state, void* buffer, int32_t row, int32_t column, int32_t bytes);

// Ends a job (unlocks the source, frees everything). 1; -13 for null or a
// record whose first word is not the state's size (nothing freed).
int V_EndResampleBitmap(ResamplerState* state);

// Frees what a state holds (not the record itself).
void destroy_resampler_state(ResamplerState* state);

// The default row callback: V_GetBitmapRowCol; 1 when all bytes came, else -7.
int get_resample_source_row(BitmapHandle* source, void* buffer, int32_t row, int32_t column, int32_t bytes,
                            void* userData);

// Owns one state: ends its job when it goes out of scope.
class ResamplerStateHolder {
public:
    explicit ResamplerStateHolder(ResamplerState* state) : state_(state) {}
    ~ResamplerStateHolder() {
        if (state_) V_EndResampleBitmap(state_);
        state_ = nullptr;
    }
    ResamplerStateHolder(const ResamplerStateHolder&) = delete;
    ResamplerStateHolder& operator=(const ResamplerStateHolder&) = delete;
    ResamplerState* get() const { return state_; }

private:
    ResamplerState* state_;
};
