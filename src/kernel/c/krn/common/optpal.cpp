// Optimised palette: the exact pass, the 5-5-5 histogram of a bitmap's pixels
// and the variance-driven median cut over the cells that occur.
#include "src/kernel/c/krn/common/optpal.h"
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/colorcount.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

// Builds a palette of at most 256 colours for one bitmap or for a list of bitmaps. The exact route
// is tried first: an existing palette, the distinct colours of the pixels or the union of several
// palettes is used when it fits. Otherwise an OptimizedPaletteContext goes through init, one
// gather per bitmap, select and free, in that order. Its boxes are neighbouring runs of one shared
// ColorList, so splitting a box only reorders keys inside its own run. The histogram holds counts
// until the last step, which overwrites them with entry numbers if a lookup is wanted.
const wchar_t* const TAG = L"optpal";
const uint32_t CELLS = 32768;
// A cell that has reached this count makes gather_color_histogram halve the whole histogram before
// it adds the next pixel, so a 32-bit count cannot wrap.
const uint32_t HALVING_COUNT = 0x80000000u;

uint32_t axis_value(uint32_t key, int axis) {
    return axis == 0 ? key_red5(key) : axis == 1 ? key_green5(key) : key_blue5(key);
}

// Rounds to the nearest integer with an exact half going down: 6 over 4 gives (6 + 1) / 4 = 1,
// while 7 over 4 gives 8 / 4 = 2. A total of 0 gives 0 instead of a division by zero.
uint32_t rounded_mean(uint64_t sum, uint64_t total) { return total ? (uint32_t)((sum + (total - 1) / 2) / total) : 0; }

// The most and the second most frequent key of a box (the first wins ties
// for the top; a later count equal to the top becomes the second).
void find_top_counts(const OptimizedPaletteContext* c, PaletteBox* box) {
    // The positions index the whole ColorList, not the box's run, and go stale once the run is
    // reordered. Counts 7, 9, 9 end as top 9 and second 9; a box of one key leaves SecondCount at
    // 0.
    box->TopCount = box->SecondCount = box->TopPosition = box->SecondPosition = 0;
    for (uint32_t i = box->RunStart; i < box->RunStart + box->RunCount; ++i) {
        const uint32_t n = c->Histogram[c->ColorList[i]];
        if (n > box->TopCount) {
            box->SecondCount = box->TopCount, box->SecondPosition = box->TopPosition;
            box->TopCount = n, box->TopPosition = i;
        } else if (n > box->SecondCount) {
            box->SecondCount = n, box->SecondPosition = i;
        }
    }
}

// Needs Total and the three sums to be current; a box without pixels gets means of 0.
void set_means(PaletteBox* box) {
    box->MeanRed = rounded_mean(box->SumRed, box->Total);
    box->MeanGreen = rounded_mean(box->SumGreen, box->Total);
    box->MeanBlue = rounded_mean(box->SumBlue, box->Total);
}

// Repeating the top three bits at the bottom stretches the range to its full width: 31 gives 248 |
// 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
uint8_t widen5(uint32_t v) { return (uint8_t)((v << 3) | (v >> 2)); }

// The order a row is fetched in for its key: 16-bit order 5 is read as order
// 1; 24 and 48 bits other than orders 1 and 5 are red first.
int32_t key_order(int32_t bits, int32_t order) {
    if (bits == 16 && order == ORDER_5) return ORDER_BGR;
    if ((bits == 24 || bits == 48) && order != ORDER_BGR && order != ORDER_5) return ORDER_RGB;
    return order;
}

}  // namespace

int init_optimized_palette_context(OptimizedPaletteContext* c, uint32_t wanted, uint32_t** lookupOut,
                                   RGBQUAD* paletteOut, uint32_t popularityFromTwo) {
    // Cleared before the first check, so a context whose init failed holds null pointers and can
    // still be passed to free_optimized_palette_context, as both callers do.
    memset(c, 0, sizeof *c);
    if (wanted == 0 || wanted > 256) return KERNEL_ERROR_INVALID_PARAMETER;
    c->Wanted = wanted;
    c->LookupOut = lookupOut;
    c->PaletteOut = paletteOut;
    c->PopularityFromTwo = popularityFromTwo;
    // The counts have to start at 0, because a count of 0 is how gather_color_histogram recognises
    // a key that is not in ColorList yet.
    c->Histogram = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, CELLS, 4, TAG);
    c->ColorList = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, CELLS, 4, TAG);
    c->BoxOrder = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, wanted, 4, TAG);
    c->Boxes = (PaletteBox*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, wanted, sizeof(PaletteBox), TAG);
    if (!c->Histogram || !c->ColorList || !c->BoxOrder || !c->Boxes) {
        free_optimized_palette_context(c, 1);
        return KERNEL_ERROR_NO_MEMORY;
    }
    // Only the first box needs clearing: it starts as the empty run at position 0, and each later
    // record is filled by copying an existing box before it is read.
    memset(c->Boxes, 0, sizeof(PaletteBox));
    c->Current = c->Boxes;
    return KERNEL_SUCCESS;
}

void free_optimized_palette_context(OptimizedPaletteContext* c, int failed) {
    (void)failed;  // the histogram leaves the context only as a handed-out lookup
    heap_free(c->Histogram);
    heap_free(c->ColorList);
    heap_free(c->BoxOrder);
    heap_free(c->Boxes);
    // After a failed allocation init calls this function and its caller then calls it again; the
    // nulls keep the second call from freeing the same blocks twice.
    c->Histogram = c->ColorList = c->BoxOrder = nullptr;
    c->Boxes = c->Current = nullptr;
}

void halve_histogram(OptimizedPaletteContext* c) {
    // Rounding up keeps an occurring cell above 0: a count of 1 becomes (1 + 1) >> 1 = 1. If it
    // fell to 0, the next pixel of that colour would put its key into ColorList a second time.
    for (uint32_t i = 0; i < CELLS; ++i) c->Histogram[i] = (c->Histogram[i] + 1) >> 1;
}

// Reads the bitmap row by row, expands each row to three bytes per pixel, reduces every pixel to
// its 15-bit key and counts it. A key is appended to the current box's run when it is first seen.
int gather_color_histogram(OptimizedPaletteContext* c, BitmapHandle* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t bits = bitmap->BitsPerPixel;
    const int32_t order = key_order(bits, bitmap->Order);
    // What a pixel's colour comes from: a copy of the palette, or the grey
    // samples' window and tables.
    RGBQUAD palette[256] = {};
    GreyFetch grey = {};
    if (bits >= 1 && bits <= 8) {
        const uint32_t entries = 1u << bits;
        if (bitmap->pPalette) {
            // Takes the smaller of nColors and what the depth can address. A 4-bit bitmap with 10
            // colours leaves indexes 10 to 15 black, since the local table starts zeroed.
            memcpy(palette, bitmap->pPalette, (bitmap->nColors < entries ? bitmap->nColors : entries) * sizeof(RGBQUAD));
        } else {
            memcpy(palette, get_fixed_palette_table((uint32_t)bits), entries * sizeof(RGBQUAD));
        }
    } else if (bits == 12 || ((bits == 16 || bits == 32) && bitmap->Order == ORDER_GRAY)) {
        if (bits != 32) {
            // 12-bit samples may use the 16-bit table without any flag, 16-bit grey needs one of
            // the two flags. The 8-bit table is the fallback, and 32-bit grey takes neither.
            const bool lut16Usable = bits == 12 || (bitmap->Flags & (BITMAP_USE_LUT | BITMAP_NON_LINEAR_LUT));
            if (lut16Usable && bitmap_has_lut16_fields(bitmap) && bitmap->pLUT16 && bitmap->LUTLength16) {
                grey.lut16 = bitmap->pLUT16, grey.lut16Length = bitmap->LUTLength16;
            } else if (bitmap->pLUT && bitmap->LUTLength) {
                grey.lut = bitmap->pLUT, grey.lutLength = bitmap->LUTLength;
            }
        }
        uint32_t n = 0;
        // Runs before the row buffers are allocated and the bitmap is accessed, so a failure here
        // can return directly with nothing to undo.
        if (grey_window(bitmap, (grey.lut || grey.lut16) ? bits : 8, &n, &grey.mask, &grey.shift) != KERNEL_SUCCESS)
            return KERNEL_ERROR_INVALID_PARAMETER;
    }
    const uint32_t width = bitmap->Width > 0 ? (uint32_t)bitmap->Width : 0;
    uint8_t* row = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bitmap->BytesPerLine + 1, 1, TAG);
    uint8_t* rgb = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, width ? width : 1, 3, TAG);
    if (!row || !rgb) {
        heap_free(row);
        heap_free(rgb);
        return KERNEL_ERROR_NO_MEMORY;
    }
    int taken = 0;
    int result = access_bitmap_checked(bitmap, &taken);
    // Continues behind the keys already listed, which is how several bitmaps share one context.
    // Current is still the first box, whose run starts at 0, so this count is also the next free
    // position in ColorList.
    uint32_t listed = c->Current->RunCount;
    uint32_t* const histogram = c->Histogram;
    for (int32_t y = 0; result == KERNEL_SUCCESS && y < bitmap->Height; ++y) {
        const int moved = V_GetBitmapRow(bitmap, row, y, bitmap->BytesPerLine);
        // A failed row only leaves the loop; the buffers and the bitmap's access are still
        // released below.
        if (moved < 0) {
            result = moved;
            break;
        }
        fetch_row_rgb(row, width, bits, order, palette, grey, rgb);
        for (const uint8_t* p = rgb; p < rgb + 3 * width; p += 3) {
            const uint32_t key = rgb555_key(p[0], p[1], p[2]);
            uint32_t& n = histogram[key];
            if (n == 0) {
                // A key is listed only while its count is 0 and counts never return to 0, so the
                // list holds no duplicates and cannot outgrow one place per cell.
                c->ColorList[listed++] = key;
            } else if (n == HALVING_COUNT) {
                // n refers to the cell itself, so it is halved too: it reads 0x40000000 afterwards
                // and the increment below makes it 0x40000001.
                halve_histogram(c);
            }
            ++n;
        }
    }
    // Stored after a failure as well, so that the run keeps matching the cells counted so far.
    c->Current->RunCount = listed;
    heap_free(row);
    heap_free(rgb);
    return release_bitmap_checked(bitmap, taken, result);
}

// Recomputes the sums, top counts and means from the histogram by walking the box's run. The
// variances are left alone; compute_box_variance has to follow once the means are right.
void compute_box_stats(OptimizedPaletteContext* c, PaletteBox* box) {
    box->Total = box->SumRed = box->SumGreen = box->SumBlue = 0;
    for (uint32_t i = box->RunStart; i < box->RunStart + box->RunCount; ++i) {
        const uint32_t key = c->ColorList[i];
        // Held in 64 bits so that the products below do not wrap: 31 times a count of 0x80000000
        // no longer fits 32 bits.
        const uint64_t n = c->Histogram[key];
        box->Total += n;
        box->SumRed += key_red5(key) * n;
        box->SumGreen += key_green5(key) * n;
        box->SumBlue += key_blue5(key) * n;
    }
    find_top_counts(c, box);
    set_means(box);
}

// Relies on Total, the means and SecondCount being set. The means come from the full counts; only
// the spread around them uses the capped weights.
void compute_box_variance(OptimizedPaletteContext* c, PaletteBox* box) {
    // Keeps one dominant key from hiding the spread of the others. With counts 100, 10 and 5 the
    // cap is 40, so the first key weighs 40 and the divisor falls from 115 to 55. A SecondCount of
    // 0 switches the cap off.
    const uint64_t cap = 4 * (uint64_t)box->SecondCount;
    uint64_t weight = box->Total, sum[3] = {0, 0, 0};
    const uint32_t mean[3] = {box->MeanRed, box->MeanGreen, box->MeanBlue};
    for (uint32_t i = box->RunStart; i < box->RunStart + box->RunCount; ++i) {
        const uint32_t key = c->ColorList[i];
        uint64_t n = c->Histogram[key];
        if (cap && n > cap) {
            weight -= n - cap;
            n = cap;
        }
        for (int a = 0; a < 3; ++a) {
            const int64_t d = (int64_t)axis_value(key, a) - (int64_t)mean[a];
            sum[a] += (uint64_t)(d * d) * n;
        }
    }
    box->VarianceRed = rounded_mean(sum[0], weight);
    box->VarianceGreen = rounded_mean(sum[1], weight);
    box->VarianceBlue = rounded_mean(sum[2], weight);
    // A 5-bit difference is at most 31, so each variance is at most 961 and the sum fits easily.
    box->Score = box->VarianceRed + box->VarianceGreen + box->VarianceBlue;
}

// Divides a box of at least two keys at its rounded mean. That mean lies between the smallest and
// largest key value on the axis, so both parts receive at least one key. The box keeps the front
// of its run and newBox takes the rest.
void split_palette_box(OptimizedPaletteContext* c, PaletteBox* box, PaletteBox* newBox) {
    int axis;
    uint32_t split;
    // Red wins ties with either other axis, and green wins a tie with blue, because blue has to be
    // strictly greater.
    if (box->VarianceRed >= box->VarianceGreen && box->VarianceRed >= box->VarianceBlue) {
        axis = 0, split = box->MeanRed;
    } else if (box->VarianceBlue > box->VarianceGreen) {
        axis = 2, split = box->MeanBlue;
    } else {
        axis = 1, split = box->MeanGreen;
    }
    uint32_t* run = c->ColorList + box->RunStart;
    const uint32_t length = box->RunCount;
    // Exchanges from both ends: keys above the split value behind the rest,
    // then, within the rest, keys equal to it behind those below it.
    auto partition = [&](uint32_t end, auto behind) {
        // Returns how many keys stay in front. The order inside each part is not preserved, so
        // positions stored earlier no longer point at the same keys.
        uint32_t i = 0, j = end;
        while (true) {
            while (i < j && !behind(run[i])) ++i;
            while (i < j && behind(run[j - 1])) --j;
            if (i + 1 >= j) break;
            const uint32_t t = run[i];
            run[i] = run[j - 1];
            run[j - 1] = t;
            ++i, --j;
        }
        return i;
    };
    const uint32_t notAbove = partition(length, [&](uint32_t k) { return axis_value(k, axis) > split; });
    const uint32_t below = partition(notAbove, [&](uint32_t k) { return axis_value(k, axis) == split; });
    const uint32_t equal = notAbove - below;
    // The run is now ordered as below, equal, above. By default the equal keys go to the new box
    // together with those above.
    uint32_t p = below;
    if (equal != 0 && below != length - 1) {
        // The equal keys join the smaller side. With length 10, 2 below and 3 equal, e is 5 and
        // after is 4, so p becomes 5. With 5 below and 3 equal, after is 1 and p stays 5. Limiting
        // e to length - 1 leaves the new box at least one key.
        const uint32_t e = below + equal < length - 1 ? below + equal : length - 1;
        const uint32_t after = length - 1 - e;
        if (below < after) p = e;
        else if (below + after == 0) p = below + (length + 1) / 2;
    }
    *newBox = *box;
    newBox->RunStart = box->RunStart + p;
    newBox->RunCount = length - p;
    // The copied counts describe the undivided box, so they are cleared here; on the old box they
    // stay for select_palette_boxes to judge.
    newBox->TopCount = newBox->SecondCount = 0;
    box->RunCount = p;
}

// An exchange sort that moves order along with the colours. Reds 200, 10, 90 become 10, 90, 200
// with order 1, 2, 0. The quadratic cost is acceptable for 256 entries or fewer.
void sort_palette_entries(RGBQUAD* palette, uint32_t n, uint32_t* order) {
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    auto greater = [](const RGBQUAD& a, const RGBQUAD& b) {
        if (a.rgbRed != b.rgbRed) return a.rgbRed > b.rgbRed;
        if (a.rgbGreen != b.rgbGreen) return a.rgbGreen > b.rgbGreen;
        return a.rgbBlue > b.rgbBlue;
    };
    for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (greater(palette[i], palette[j])) {
                const RGBQUAD t = palette[i];
                palette[i] = palette[j];
                palette[j] = t;
                const uint32_t o = order[i];
                order[i] = order[j];
                order[j] = o;
            }
}

// Peels off dominant cells, splits the remaining colours until enough boxes exist or none can be
// divided, then writes the palette and the lookup. The number of boxes used is not reported;
// unused entries stay black behind the sorted ones.
int select_palette_boxes(OptimizedPaletteContext* c) {
    const uint32_t wanted = c->Wanted;
    memset(c->PaletteOut, 0, wanted * sizeof(RGBQUAD));
    uint32_t boxes = 1;
    if (c->Boxes[0].RunCount != 0) {
        // Popularity: a cell that outweighs the next by more than two to one
        // gets an entry of its own.
        for (uint32_t limit = c->PopularityFromTwo ? 2 : 64; wanted >= limit; ++limit) {
            PaletteBox* box = c->Current;
            if (box->RunCount < 2) break;
            find_top_counts(c, box);
            // Counts 50 and 20 pass, since 50 > 40; counts 40 and 20 do not. Raising limit each
            // round also bounds the peeling: 256 wanted colours from a start of 64 allow at most
            // 193 single-cell boxes.
            if (!((uint64_t)box->TopCount > 2 * (uint64_t)box->SecondCount)) break;
            PaletteBox* next = box + 1;
            *next = *box;
            uint32_t* run = c->ColorList + box->RunStart;
            // Moving the top key to the front of the run lets the box shrink to that one key while
            // the next box takes the unbroken remainder.
            const uint32_t top = c->ColorList[box->TopPosition];
            c->ColorList[box->TopPosition] = run[0];
            run[0] = top;
            box->RunCount = 1;
            // A single key is its own mean and has no variance. A score of 0 and a run of 1 also
            // keep this box from being split later.
            box->MeanRed = key_red5(top), box->MeanGreen = key_green5(top), box->MeanBlue = key_blue5(top);
            box->VarianceRed = box->VarianceGreen = box->VarianceBlue = box->Score = 0;
            next->RunStart = box->RunStart + 1;
            next->RunCount -= 1;
            c->Current = next;
            ++boxes;
        }
        // The remainder still carries copied or unset figures, and the subtraction in the split
        // loop needs a correct Total and correct sums to start from.
        compute_box_stats(c, c->Current);
        compute_box_variance(c, c->Current);

        while (boxes < wanted) {
            PaletteBox* chosen = c->Boxes;
            for (PaletteBox* b = c->Boxes + 1; b < c->Boxes + boxes; ++b)
                if (b->Score > chosen->Score || (b->Score == chosen->Score && b->RunCount > chosen->RunCount))
                    chosen = b;
            // A one-key box scores 0, so it is chosen only when every box scores 0 and none has
            // more keys. Nothing is left to divide, and the palette ends up with fewer colours
            // than wanted.
            if (chosen->RunCount < 2) break;
            // Copied before the split because the chosen record is changed in place, and its old
            // sums are needed to derive the larger part's.
            const PaletteBox whole = *chosen;
            PaletteBox* added = c->Current + 1;
            split_palette_box(c, chosen, added);
            c->Current = added;
            // Only the part with fewer keys is rescanned; the other's sums are
            // the rest of the whole.
            PaletteBox* smaller = added->RunCount <= chosen->RunCount ? added : chosen;
            PaletteBox* larger = smaller == added ? chosen : added;
            compute_box_stats(c, smaller);
            larger->Total = whole.Total - smaller->Total;
            larger->SumRed = whole.SumRed - smaller->SumRed;
            larger->SumGreen = whole.SumGreen - smaller->SumGreen;
            larger->SumBlue = whole.SumBlue - smaller->SumBlue;
            set_means(larger);
            // If the chosen box is the larger part, its top counts still describe the box before
            // the split. They are searched again only when they showed a dominant key; otherwise
            // zeros turn the variance cap off.
            if (chosen->SecondCount != 0 && chosen->TopCount > 4 * (uint64_t)chosen->SecondCount) {
                find_top_counts(c, chosen);
            } else {
                chosen->TopCount = chosen->SecondCount = 0;
            }
            compute_box_variance(c, chosen);
            compute_box_variance(c, added);
            ++boxes;
        }
        for (uint32_t i = 0; i < boxes; ++i) {
            const PaletteBox& b = c->Boxes[i];
            // The fields of an RGBQUAD are in blue, green, red order. Entry i still belongs to box
            // i here; the sort below breaks that link and records it in BoxOrder.
            c->PaletteOut[i] = {widen5(b.MeanBlue), widen5(b.MeanGreen), widen5(b.MeanRed), 0};
        }
        sort_palette_entries(c->PaletteOut, boxes, c->BoxOrder);
    }
    if (c->LookupOut) {
        // Every occurring cell leads to its box's entry; the others stay 0.
        if (c->Boxes[0].RunCount != 0)
            for (uint32_t i = 0; i < boxes; ++i) {
                // BoxOrder leads from the sorted entry back to its box. If box 2 sorted first, all
                // its cells receive 1. The counts are overwritten in place, so no statistics can
                // be computed after this.
                const PaletteBox& b = c->Boxes[c->BoxOrder[i]];
                for (uint32_t k = b.RunStart; k < b.RunStart + b.RunCount; ++k) c->Histogram[c->ColorList[k]] = i + 1;
            }
        *c->LookupOut = c->Histogram;
        // Ownership passes to the caller; the null keeps free_optimized_palette_context from
        // releasing the block.
        c->Histogram = nullptr;
    }
    return KERNEL_SUCCESS;
}

// Success does not mean that an exact palette was found: the caller has to look at *approximate,
// which stays 1 when there are too many colours or the counting fails.
int try_exact_palette(BitmapHandle* bitmap, RGBQUAD* palette, uint32_t* count, uint32_t capacity,
                      const RGBQUAD* excluded, uint32_t excludedCount, uint32_t** lookupOut, uint32_t* approximate) {
    if (!bitmap || !palette || !count || !approximate || *count == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (lookupOut) *lookupOut = nullptr;
    *approximate = 1;
    // A palette that already fits is taken over without reading pixels. Its entries keep their
    // order, duplicates and unused colours included, and the excluded colours are not applied.
    if (bitmap->BitsPerPixel <= 8 && bitmap->nColors <= *count) {
        const uint32_t depthEntries = 1u << bitmap->BitsPerPixel;
        memset(palette, 0, *count * sizeof(RGBQUAD));
        if (bitmap->pPalette) {
            copy_bitmap_palette_entries(bitmap, 0, (int32_t)bitmap->nColors, palette);
        } else {
            const uint32_t n = bitmap->nColors < depthEntries ? bitmap->nColors : depthEntries;
            memcpy(palette, get_fixed_palette_table((uint32_t)bitmap->BitsPerPixel), n * sizeof(RGBQUAD));
        }
        *approximate = 0;
        *count = bitmap->nColors;
        return KERNEL_SUCCESS;
    }
    // The whole bitmap's colours, quietly.
    BitmapRegion* region = bitmap->pRegion;
    // The region and the status callback are taken away only for the count. There must be no
    // return before both are put back below.
    bitmap->pRegion = nullptr;
    KernelStatusCallback callback = nullptr;
    uintptr_t user = 0;
    set_status_callback(nullptr, 0, &callback, &user);
    memset(palette, 0, capacity * sizeof(RGBQUAD));
    uint32_t n = capacity;
    const int counted = V_GetBitmapColorCount(bitmap, &n, palette);
    set_status_callback(callback, user, nullptr, nullptr);
    bitmap->pRegion = region;
    // Excluded colours may still bring the number down. With 16 wanted and 2 excluded, 18 colours
    // are worth checking, but 19 can never fit.
    if (counted == KERNEL_SUCCESS && n <= capacity && n <= *count + excludedCount) {
        for (uint32_t e = 0; e < excludedCount && excluded; ++e)
            for (uint32_t i = 0; i < n; ++i)
                if (palette[i].rgbBlue == excluded[e].rgbBlue && palette[i].rgbGreen == excluded[e].rgbGreen &&
                    palette[i].rgbRed == excluded[e].rgbRed) {
                    // Closes the gap so the colours stay contiguous; the freed last slot is then
                    // cleared.
                    memmove(palette + i, palette + i + 1, (n - i - 1) * sizeof(RGBQUAD));
                    palette[--n] = RGBQUAD{0, 0, 0, 0};
                    break;
                }
        if (n <= *count) {
            uint32_t order[256];
            sort_palette_entries(palette, n < 256 ? n : 256, order);
            *approximate = 0;
            *count = n;
        }
    }
    return KERNEL_SUCCESS;
}

int V_CreateOptimizedPalette(BitmapHandle* bitmap, RGBQUAD* palette, uint32_t* count, uint32_t capacity,
                             const RGBQUAD* excluded, uint32_t excludedCount, uint32_t** lookupOut,
                             uint32_t* approximate, uint32_t popularity) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    // The limit of 256 also protects the fixed order array in try_exact_palette. A null count is
    // left for that function to reject.
    if (count && *count > 256) return KERNEL_ERROR_INVALID_PARAMETER;
    int result = try_exact_palette(bitmap, palette, count, capacity, excluded, excludedCount, lookupOut, approximate);
    if (result != KERNEL_SUCCESS || *approximate == 0) return result;
    OptimizedPaletteContext* c =
        (OptimizedPaletteContext*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, sizeof(OptimizedPaletteContext), TAG);
    if (!c) return KERNEL_ERROR_NO_MEMORY;
    // *count is still the number of colours wanted, since the exact pass changes it only when it
    // succeeds.
    result = init_optimized_palette_context(c, *count, lookupOut, palette, popularity ? 1 : 0);
    if (result == KERNEL_SUCCESS) result = gather_color_histogram(c, bitmap);
    if (result == KERNEL_SUCCESS) result = select_palette_boxes(c);
    free_optimized_palette_context(c, result != KERNEL_SUCCESS);
    heap_free(c);
    return result;
}

// Works in two passes: the first only checks depths, so a deep bitmap ends the attempt before
// palette is touched. The second merges the entries by linear search, keeping the first occurrence
// of each colour.
int union_list_palettes(const BitmapList* list, RGBQUAD* palette, uint32_t* count, int* done) {
    if (!list || !palette || !count || !done || *count == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    *done = 1;
    BitmapHandle item;
    for (uint32_t i = 0; i < list->Count; ++i) {
        const int got = V_GetBitmapListItem(list, i, &item);
        if (got != KERNEL_SUCCESS) return got;
        if (item.BitsPerPixel > 8) {
            *done = 0;
            return KERNEL_SUCCESS;
        }
    }
    const uint32_t room = *count;
    memset(palette, 0, room * sizeof(RGBQUAD));
    uint32_t collected = 0;
    for (uint32_t i = 0; i < list->Count; ++i) {
        V_GetBitmapListItem(list, i, &item);
        RGBQUAD entries[256] = {};
        const uint32_t depthEntries = 1u << item.BitsPerPixel;
        uint32_t n = item.nColors < 256 ? item.nColors : 256;
        if (item.pPalette) {
            memcpy(entries, item.pPalette, n * sizeof(RGBQUAD));
        } else {
            n = n < depthEntries ? n : depthEntries;
            memcpy(entries, get_fixed_palette_table((uint32_t)item.BitsPerPixel), n * sizeof(RGBQUAD));
        }
        for (uint32_t e = 0; e < n; ++e) {
            uint32_t k = 0;
            while (k < collected && (palette[k].rgbBlue != entries[e].rgbBlue ||
                                     palette[k].rgbGreen != entries[e].rgbGreen ||
                                     palette[k].rgbRed != entries[e].rgbRed))
                ++k;
            if (k < collected) continue;
            // Reached only by a colour not seen before, so duplicates never overflow a full
            // palette. *count keeps the caller's value for the histogram route.
            if (collected == room) {
                *done = 0;
                return KERNEL_SUCCESS;
            }
            palette[collected++] = entries[e];
        }
    }
    *count = collected;
    return KERNEL_SUCCESS;
}

int V_CreateOptimizedPaletteForList(const BitmapList* list, RGBQUAD* palette, uint32_t* count, uint32_t** lookupOut,
                                    uint32_t* approximate) {
    if (!list || !palette || !count || !approximate || *count == 0 || *count > 256)
        return KERNEL_ERROR_INVALID_PARAMETER;
    if (list->Count == 0) return -2;
    BitmapHandle item;
    int result;
    if (list->Count == 1) {
        result = V_GetBitmapListItem(list, 0, &item);
        if (result != KERNEL_SUCCESS) return result;
        return V_CreateOptimizedPalette(&item, palette, count, *count, nullptr, 0, lookupOut, approximate, 0);
    }
    int done = 0;
    // A copy, because *count must still say how many colours are wanted if the union does not fit.
    uint32_t collected = *count;
    result = union_list_palettes(list, palette, &collected, &done);
    if (result != KERNEL_SUCCESS) return result;
    *approximate = 1;
    if (done) {
        uint32_t order[256];
        sort_palette_entries(palette, collected, order);
        *count = collected;
        return KERNEL_SUCCESS;
    }
    OptimizedPaletteContext c;
    // The context is an uninitialised local until this call clears it, so the free below is valid
    // even when init fails.
    result = init_optimized_palette_context(&c, *count, lookupOut, palette, 0);
    for (uint32_t i = 0; result == KERNEL_SUCCESS && i < list->Count; ++i) {
        result = V_GetBitmapListItem(list, i, &item);
        if (result == KERNEL_SUCCESS) result = gather_color_histogram(&c, &item);
    }
    if (result == KERNEL_SUCCESS) result = select_palette_boxes(&c);
    free_optimized_palette_context(&c, result != KERNEL_SUCCESS);
    return result;
}
