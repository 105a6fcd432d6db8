// SSE2 kernels of the hottest 24-bit conversions, in place on a row buffer.
// Each gives exactly what the scalar converter gives; `redFirst` says that
// channel 0 of a source pixel is red (else blue). The kernels never read or
// write outside the bytes that the source and the destination rows occupy
// (the 32-bit expansion, whose buffer holds the longer destination row, may
// read up to 4 bytes past the source row).
#pragma once
#include <stdint.h>

namespace rowsimd {

// Grey bytes: (blue + 5 green + 2 red + 4) >> 3. Forward.
void rgb24_to_gray8(uint8_t* row, uint32_t n, bool redFirst);
// 16-bit colour; order 1 and 0 are 5-5-5 (red or blue in bits 10-14), 7 is
// 5-6-5. Forward.
void rgb24_to_16(uint8_t* row, uint32_t n, bool redFirst, int32_t order);
// Four bytes with alpha 255, channels 0 and 2 exchanged when `swap`. Backward.
void rgb24_to_32(uint8_t* row, uint32_t n, bool swap);
// Channels 0 and 2 of every pixel exchanged.
void swap24(uint8_t* row, uint32_t n);

}  // namespace rowsimd
