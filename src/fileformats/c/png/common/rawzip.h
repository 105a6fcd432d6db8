// One-shot inflate of zlib data (RFC 1950: header, deflate data, Adler-32) held
// in memory. The stream object comes from the kernel allocator's run-time heap
// kind, zero-filled, and goes back with the run time's free.
//
// Results are kernel status codes: 1 success, -1 not enough memory, -13 an
// invalid argument, -62 corrupted compressed data, -814 a null stream.
#pragma once
#include <stdint.h>
#include <zlib.h>

// Sizes above this are refused: the buffers they describe are signed 32-bit sized.
const uint32_t RAWZIP_MAX_LENGTH = 0x7FFFFFFF;

// Makes an inflate stream over the input (32 KB window). *stream is written only
// on success. -13 for a null out pointer, a null input with a non-zero length or
// an input longer than RAWZIP_MAX_LENGTH.
int rawzip_open(z_stream** stream, const void* input, uint32_t inputLength);
// Inflates into output until it is full (1, even when input remains) or the
// compressed stream ends (1). -62 when the input runs out first or is corrupt,
// -1 when zlib runs out of memory, -13 for a null output with a non-zero length
// or a length above RAWZIP_MAX_LENGTH. *produced (when given) receives the bytes
// written in this call on every path: a stream that ends early gives 1 with
// fewer bytes than the output length.
int rawzip_inflate(z_stream* stream, void* output, uint32_t outputLength, uint32_t* produced = nullptr);
// Ends the inflate state and frees the stream; 1, or -814 for a null stream.
int rawzip_close(z_stream* stream);
