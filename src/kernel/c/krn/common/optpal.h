// Optimised palette: up to 256 colours that represent a bitmap (or all bitmaps
// of a list) for conversion to a palette depth.
//
// When the picture has few enough distinct colours the palette is exactly
// those colours, sorted by red, then green, then blue. Otherwise colours are
// counted in a 5-5-5 histogram (32768 cells); a popularity pre-pass may give
// the most dominant single cells entries of their own, and the rest of the
// colour space is cut into boxes by repeatedly splitting the box of largest
// weighted variance at its weighted mean on its widest axis. Each box gives
// one entry, its weighted mean widened from 5 bits ((v << 3) | (v >> 2)); the
// entries are sorted and a 15-bit lookup (cell -> entry + 1, 0 for cells that
// do not occur) can be handed to the caller, who frees it with heap_free.
//
// Numeric contract: 64-bit sums; means and variances rounded halves up
// ((sum + (total - 1) / 2) / total); the variance caps the weight of a box's
// most frequent key at four times the second's when it dominates by more.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/list.h"

struct PaletteBox {
    uint32_t RunStart;   // first position of the box's keys in ColorList
    uint32_t RunCount;
    uint32_t MeanRed, MeanGreen, MeanBlue;              // 5-bit units
    uint32_t VarianceRed, VarianceGreen, VarianceBlue;  // squared 5-bit units
    uint32_t Score;      // the three variances added
    uint64_t Total;      // pixels of the box's keys
    uint64_t SumRed, SumGreen, SumBlue;
    uint32_t TopPosition, TopCount, SecondPosition, SecondCount;
};

struct OptimizedPaletteContext {
    uint32_t Wanted;       // 1..256
    uint32_t* Histogram;   // 32768 counts; becomes the lookup
    uint32_t* ColorList;   // the keys that occur, in order of first occurrence
    uint32_t* BoxOrder;    // the box behind each sorted entry
    PaletteBox* Boxes;     // Wanted records
    PaletteBox* Current;   // the last box in use
    uint32_t** LookupOut;
    RGBQUAD* PaletteOut;
    uint32_t PopularityFromTwo;
};

// count in: colours wanted (1..256); out: the colours of an exact palette.
// capacity: the most distinct colours the exact pass collects (the palette
// holds at least that many entries). Excluded colours (blue, green and red
// compared) are taken out of the exact colours. *approximate: 0 for an exact
// palette, 1 for one chosen from the histogram (which then hands out the lookup
// when lookupOut is given; otherwise *lookupOut is null). popularity 1 lets the
// pre-pass start at 2 boxes instead of 64. 1; -2 null or without data; -13 a
// null palette, count or flag, a count of 0 or above 256; -1 no memory; the
// access's or a row read's failure.
int V_CreateOptimizedPalette(BitmapHandle* bitmap, RGBQUAD* palette, uint32_t* count, uint32_t capacity,
                             const RGBQUAD* excluded, uint32_t excludedCount, uint32_t** lookupOut,
                             uint32_t* approximate, uint32_t popularity);

// One palette for every bitmap of a list (count 1..256 in, the colours of an
// exact palette out). One bitmap goes to V_CreateOptimizedPalette; for two or
// more, palette bitmaps whose distinct palette colours fit give exactly those,
// sorted (the lookup untouched), otherwise one histogram of all bitmaps is cut
// into boxes; *approximate is then 1 on every success. 1; -13 a null argument,
// a count of 0 or above 256; -2 an empty list; a list item's, access's or row
// read's failure.
int V_CreateOptimizedPaletteForList(const BitmapList* list, RGBQUAD* palette, uint32_t* count, uint32_t** lookupOut,
                                    uint32_t* approximate);

// The steps.
int try_exact_palette(BitmapHandle* bitmap, RGBQUAD* palette, uint32_t* count, uint32_t capacity,
                      const RGBQUAD* excluded, uint32_t excludedCount, uint32_t** lookupOut, uint32_t* approximate);
// The distinct palette colours of a list's bitmaps (all of 1 to 8 bits) in
// list order, at most count of them: *done 1 and *count the number; *done 0
// when a bitmap is deeper or there are more. Only count entries are written.
int union_list_palettes(const BitmapList* list, RGBQUAD* palette, uint32_t* count, int* done);
int init_optimized_palette_context(OptimizedPaletteContext* context, uint32_t wanted, uint32_t** lookupOut,
                                   RGBQUAD* paletteOut, uint32_t popularityFromTwo);
// Adds the bitmap's pixels to the histogram (several bitmaps accumulate).
int gather_color_histogram(OptimizedPaletteContext* context, BitmapHandle* bitmap);
void halve_histogram(OptimizedPaletteContext* context);
// The boxes, the palette and the lookup. An empty histogram gives a black palette.
int select_palette_boxes(OptimizedPaletteContext* context);
void compute_box_stats(OptimizedPaletteContext* context, PaletteBox* box);
void compute_box_variance(OptimizedPaletteContext* context, PaletteBox* box);
void split_palette_box(OptimizedPaletteContext* context, PaletteBox* box, PaletteBox* newBox);
// Sorts n entries by red, then green, then blue; order[i] says where entry i came from.
void sort_palette_entries(RGBQUAD* palette, uint32_t n, uint32_t* order);
// Frees the blocks; the histogram too unless it was handed out as the lookup.
void free_optimized_palette_context(OptimizedPaletteContext* context, int failed);

// The 5-5-5 cell's fields.
inline uint32_t key_red5(uint32_t key) { return key >> 10; }
inline uint32_t key_green5(uint32_t key) { return (key >> 5) & 31; }
inline uint32_t key_blue5(uint32_t key) { return key & 31; }
