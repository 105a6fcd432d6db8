// The nearest-neighbour sizing context: row counts by integer stepping and rows
// stretched in the caller's buffer.
#include "src/kernel/c/krn/common/sizecontext.h"
#include <stdlib.h>
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/stretchrow.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// (r x y) mod S in 64 bits.
int32_t step_remainder(int32_t r, int64_t y, int32_t s) { return (int32_t)(((int64_t)r * y) % s); }

// The row count of source row y, moving the context's stepping state.
int32_t step_rows(SizeContext* c, int32_t y) {
    // Each row makes the quotient, plus one more when the remainders carry over the source height.
    // Heights 3 to 5 give quotient 1 and remainder 2: rows 0, 1, 2 leave the accumulator at 2, 1,
    // 0 and make 1, 2, 2 rows, 5 in all.
    int32_t count = c->YQuotient;
    const int32_t s = c->SourceHeight, r = c->YRemainder;
    int32_t a = c->YAccumulator;
    if (y == c->LastRow + 1) {
        // After a step down the accumulator holds r(y + 1) mod s for the row just done, which is
        // where the next row starts. After a step up it holds r·y mod s instead, so a turn has to
        // recompute it.
        if (c->Direction == 1) {
            a = step_remainder(r, y, s);
            c->Direction = 0;
        }
        a += r;
        if (a >= s) {
            ++count;
            a -= s;
        }
    } else if (y == c->LastRow - 1) {
        // Going up starts from the remainder at the row's lower edge, y + 1, and takes r away; a
        // borrow marks the same extra row that a carry marks going down. With heights 3 to 5, row
        // 1 after row 2 starts at 1, falls to -1, makes 2 rows and leaves 2.
        if (c->Direction == 0) {
            a = step_remainder(r, (int64_t)y + 1, s);
            c->Direction = 1;
        }
        a -= r;
        if (a < 0) {
            ++count;
            a += s;
        }
    } else {
        // A jump, or the same row again, is computed afresh and leaves the state as a step down
        // would.
        c->Direction = 0;
        a = step_remainder(r, y, s) + r;
        if (a >= s) {
            ++count;
            a -= s;
        }
    }
    c->YAccumulator = a;
    c->LastRow = y;
    return count;
}

}  // namespace

int create_size_context(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight,
                        SizeContext** out) {
    if (!out || sourceWidth <= 0 || sourceHeight <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (fit_size_to_aspect(&targetWidth, &targetHeight, sourceWidth, sourceHeight) != 1)
        return KERNEL_ERROR_INVALID_PARAMETER;
    SizeContext* c = (SizeContext*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, sizeof(SizeContext), "size");
    if (!c) return KERNEL_ERROR_NO_MEMORY;
    // With -1 here and a zero accumulator, row 0 counts as an ordinary step down.
    c->LastRow = -1;
    c->Direction = 0;
    c->SourceWidth = sourceWidth;
    c->SourceHeight = sourceHeight;
    c->TargetWidth = targetWidth;
    c->TargetHeight = targetHeight;
    // Columns divide source by target, the source advance per target pixel; rows divide target by
    // source, the target rows per source row.
    c->XQuotient = sourceWidth / targetWidth;
    c->XRemainder = sourceWidth % targetWidth;
    c->YQuotient = targetHeight / sourceHeight;
    c->YRemainder = targetHeight % sourceHeight;
    c->YAccumulator = 0;
    *out = c;
    return KERNEL_SUCCESS;
}

int size_next_row_span(void* row, int32_t y, int32_t bitsPerPixel, int32_t first, int32_t span,
                       int32_t* targetWidth, int32_t* rowCount, SizeContext* context) {
    if (!row || !targetWidth || !rowCount || !context) return KERNEL_ERROR_INVALID_PARAMETER;
    if (y < 0 || y >= context->SourceHeight || !packed::depth_supported(bitsPerPixel))
        return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t tw = context->TargetWidth;
    // Written as a subtraction so that first + span cannot overflow.
    if (bitsPerPixel == 1 && (first < 0 || span <= 0 || span > tw - first)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (context->SourceWidth == tw && context->SourceHeight == context->TargetHeight) {
        *targetWidth = tw;
        *rowCount = 1;
        return 1;
    }
    // Stepping comes after all the checks, so a rejected call leaves the context as it was; a
    // dropped row still advances it.
    const int32_t count = step_rows(context, y);
    *targetWidth = tw;
    *rowCount = count;
    if (count == 0) return 0;
    if (context->SourceWidth != tw) {
        // Widening walks backward, narrowing forward: either way in one buffer.
        const int32_t enlarge = tw > context->SourceWidth ? 1 : 0;
        stretch_row_span_in_place(bitsPerPixel, context->XQuotient, context->XRemainder, first, span, row, row, tw,
                                  tw, enlarge);
    }
    return count;
}

int size_next_row(void* row, int32_t y, int32_t bitsPerPixel, int32_t* targetWidth, int32_t* rowCount,
                  SizeContext* context) {
    // A null context gets a placeholder width here and is rejected by the call below.
    const int32_t tw = context ? context->TargetWidth : 0;
    return size_next_row_span(row, y, bitsPerPixel, 0, tw, targetWidth, rowCount, context);
}

int free_size_context(SizeContext* context) {
    if (!context) return KERNEL_ERROR_INVALID_PARAMETER;
    free(context);
    return KERNEL_SUCCESS;
}
