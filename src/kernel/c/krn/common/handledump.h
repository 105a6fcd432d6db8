// Comparison of two bitmap handles, field by field, row by row and table by
// table, with a text report of every difference; a diagnostic aid for callers.
//
// The report is a run of lines in the caller's wide-character buffer, each
// starting with a line break and a blank: a numeric field's label followed by
// "\t<first>\t<second>", a table's or the pixel data's label alone. Appends stop
// at the buffer's end, which always keeps its terminating zero (2048 characters
// hold any report).
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Compares the handles: *equal becomes 1 when nothing differs, else 0, and the
// buffer (sizeChars characters, cleared first) holds the report; with show set a
// difference is shown in a message box. 1; -13 for a null handle, flag or
// buffer or a size of 0 (nothing written); -1 when the row buffers cannot be had.
// Compared: Width, Height, BitsPerPixel, BytesPerLine (when equal, the rows of
// the common height; a row read that fails counts as a difference), the named
// Flags bits 0-18 and bits 21-31 as one value, nColors (when equal, the
// palettes), the view, order, resolution, position, animation, transparency and
// bit-window fields, LUTLength and LUTLength16 (when equal, the tables) and the
// paint gamma, contrast and intensity. Rows are compared only when at least one
// of the two has data.
int V_CompareBitmapHandles(BitmapHandle* first, BitmapHandle* second, int* equal, wchar_t* buffer,
                           uint32_t sizeChars, int show);
// Appends "\t<first>\t<second>" within the buffer of size characters.
void append_value_pair(wchar_t* buffer, uint32_t sizeChars, int32_t first, int32_t second);
