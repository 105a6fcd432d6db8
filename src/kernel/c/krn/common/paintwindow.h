// Display-side helpers of bitmap storage: the paint window (which bits of grey
// samples or 8-bit indexes a display shows, and the look-up table it shows them
// through), the 256-entry paint palette of an 8-bit bitmap, the test whether a
// look-up table runs one way in every channel, the fitting of an image into a
// display rectangle, and the raising of a low resolution so that an image fits
// a letter-size page.
//
// Look-up tables are RGBQUAD entries, or for the 16-bit forms four u16 per
// entry (blue, green, red, fourth); a bitmap's tables are locked global blocks
// it owns (pLUT, pLUT16). Window mode 0 sets only the paint window; mode 1 also
// makes it the data window (LowBit, HighBit, MinVal, MaxVal) and switches the
// table on (Flags.UseLUT, and Flags.NonLinearLUT for a table that changes
// direction).
//
// Numeric contract of the fitting: products and quotients in double precision;
// sizes rounded up, centring offsets rounded half away from zero; results that
// do not fit 32 bits saturate.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// The paint window lowBit..highBit (a negative high bit: the top bit of the
// depth) with the table of count entries (null for none). 1; -2 null bitmap;
// -789; -13 for an inverted window, a mode other than 0 and 1, a count without a
// table, or on an 8-bit bitmap a table of fewer entries than the window indexes;
// -1 no memory.
int V_SetBitmapPaintWindow(BitmapHandle* bitmap, int32_t lowBit, int32_t highBit, const RGBQUAD* lut, uint32_t count,
                           int32_t mode);
// The same with a table of 16-bit entries, for 8-bit and grey bitmaps only (-13
// otherwise); a 176-byte handle gets the table's high bytes. The second entry
// point is the same operation.
int V_SetBitmapPaintWindowExt(BitmapHandle* bitmap, int32_t lowBit, int32_t highBit, const uint16_t* lut,
                              uint32_t count, int32_t mode);
int V_SetBitmapPaintWindowEx(BitmapHandle* bitmap, int32_t lowBit, int32_t highBit, const uint16_t* lut,
                             uint32_t count, int32_t mode);

// The 256-entry paint palette of the window: entry i is palette[k] (the grey
// (k, k, k) without a palette), k = (i >> shift) & mask of the window bits
// within the depth. The palette holds at least mask + 1 entries. 1, -13 for a
// null bitmap, -1 no memory.
int build_paint_palette(BitmapHandle* bitmap, const RGBQUAD* palette, int32_t lowBit, int32_t highBit);
// The same from 16-bit entries, each word w giving (w + 127) >> 8, 255 from 65408 up.
int build_paint_palette16(BitmapHandle* bitmap, const uint16_t* palette, int32_t lowBit, int32_t highBit);

// 1 when a channel of the table changes direction (equal neighbours do not
// count), else 0 (also for a null table or no entries). With fromMiddle the
// entries are visited from count / 2 on, wrapping, so that the entries of
// negative signed samples come first.
int is_palette_non_monotonic(int fromMiddle, const RGBQUAD* palette, uint32_t count);
int is_palette16_non_monotonic(int fromMiddle, const uint16_t* palette, uint32_t count);

// Size modes of fit_rect_into_rect.
enum FitSizeMode : uint32_t {
    FIT_NONE = 0,         // the image's own size
    FIT_SHRINK_ONLY = 1,  // own size when it fits, else FIT_ASPECT
    FIT_ASPECT = 2,       // the largest size of the image's aspect inside the rectangle
    FIT_WIDTH = 3,        // the rectangle's width, the image's aspect
    FIT_STRETCH = 4,      // the rectangle itself
    FIT_HEIGHT = 5,       // the rectangle's height, the image's aspect
};
// Alignments per axis: 0 start; 1 centre when the image is smaller, else start;
// 2 centre (a negative offset when larger); 3 end when smaller, else start.
// Places a width x height image in the rectangle (in and out). 1; -13 for a null
// rectangle, a mode above 5, an alignment above 3, an image of zero width or
// height, or an inverted rectangle (the rectangle then stays as it was).
int fit_rect_into_rect(uint32_t width, uint32_t height, RECT* rect, uint32_t mode, uint32_t horizontalAlign,
                       uint32_t verticalAlign);

// Raises resolutions below 96 dpi so that the image measures at most a
// letter-size page (8.5 x 11 inches, either way round; both sizes by the
// horizontal resolution). 1 with the new resolutions written; 2 when nothing
// needs or can change; -814 for a null out pointer; -13 for a resolution of 0 or
// less.
int fit_resolution_to_page(uint32_t width, uint32_t height, int32_t xResolution, int32_t yResolution,
                           int32_t* newX, int32_t* newY);
// The same on the bitmap's size and resolutions, written into it. -814 null; -789
// for a StructSize other than 216.
int V_FitBitmapResolutionToPage(BitmapHandle* bitmap);
