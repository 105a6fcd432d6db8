// Nearest-neighbour sizing of an image whose rows the caller streams itself,
// one row buffer at a time, without the kernel holding either bitmap.
//
// A context is made for a source size S_w x S_h and a target size T_w x T_h.
// Each source row y, handed over in a buffer that holds the wider of the two
// rows, makes floor((y + 1) T_h / S_h) - floor(y T_h / S_h) target rows (0: the
// row is dropped); the buffer then holds the row stretched to the target
// width, target pixel i taking source pixel floor(i S_w / T_w). Rows may come
// in any order; stepping one row down or up at a time costs one addition per
// row, a jump or a turn one division. Every product of a row index and a size
// is formed in 64 bits.
//
// Rows are stretched in the caller's buffer by the in-place walks of
// stretchrow.h at every depth (12-bit rows made narrower included: the forward
// walk reads each source pixel before the target pixel over it is written).
// A context belongs to its caller; it takes no lock.
#pragma once
#include <stdint.h>

struct SizeContext {
    int32_t LastRow;          // source row of the previous call; -1 at creation
    int32_t Direction;        // 1 after a call one row above the previous one
    int32_t SourceWidth;
    int32_t SourceHeight;
    int32_t TargetWidth;
    int32_t TargetHeight;
    int32_t XQuotient;        // source width / target width
    int32_t XRemainder;       // source width % target width
    int32_t YQuotient;        // target height / source height
    int32_t YRemainder;       // target height % source height
    int32_t YAccumulator;     // running remainder of the row stepping, 0 .. S_h - 1
};

// A target size of 0 is completed from the other with the source's aspect
// (truncated). 1; -13 for a null out pointer, a source size of 0 or less, both
// target sizes 0, a negative one or a completed one that is not positive; -1
// without memory. Nothing is stored through the out pointer unless 1.
int create_size_context(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight,
                        SizeContext** out);

// The number of target rows that source row y makes (1 or more), stretching
// the buffer to the target width, or 0 when the row is dropped (the buffer is
// untouched). Equal source and target sizes: 1, the buffer and the context
// unchanged. *targetWidth and *rowCount are set unless the result is -13: a
// null pointer, a row outside 0 .. S_h - 1 or a depth without a packing (1 to
// 8, 12, 16, 24, 32, 48, 64), with nothing changed.
int size_next_row(void* row, int32_t y, int32_t bitsPerPixel, int32_t* targetWidth, int32_t* rowCount,
                  SizeContext* context);
// The same when only target pixels first .. first + span - 1 are needed: at 1
// bit only they are produced (the other bits have no defined value); other
// depths stretch the whole row.
int size_next_row_span(void* row, int32_t y, int32_t bitsPerPixel, int32_t first, int32_t span,
                       int32_t* targetWidth, int32_t* rowCount, SizeContext* context);

// 1, or -13 for null.
int free_size_context(SizeContext* context);
