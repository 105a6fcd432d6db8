// One-shot inflate wrapper over zlib.
#include "src/fileformats/c/png/common/rawzip.h"
#include <stdlib.h>
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {
const int kOutOfMemory = -1;
const int kInvalidArgument = -13;
const int kCorrupted = -62;
const int kNullHandle = -814;
}  // namespace

int rawzip_open(z_stream** stream, const void* input, uint32_t inputLength) {
    if (!stream || (!input && inputLength) || inputLength > RAWZIP_MAX_LENGTH) return kInvalidArgument;
    // The zero fill matters to inflateInit2, which reads zalloc, zfree and opaque: null there
    // selects zlib's own allocator.
    z_stream* zs = static_cast<z_stream*>(kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(z_stream), __FILE__));
    if (!zs) return kOutOfMemory;
    // Only the pointer is stored, so the input must stay in place and unchanged until the last
    // rawzip_inflate.
    zs->next_in = static_cast<Bytef*>(const_cast<void*>(input));
    zs->avail_in = inputLength;
    int ret = inflateInit2(zs, MAX_WBITS);
    if (ret != Z_OK) {
        free(zs);
        return ret == Z_MEM_ERROR ? kOutOfMemory : kCorrupted;
    }
    *stream = zs;
    return 1;
}

int rawzip_inflate(z_stream* stream, void* output, uint32_t outputLength, uint32_t* produced) {
    if (produced) *produced = 0;
    if (!stream) return kNullHandle;
    if ((!output && outputLength) || outputLength > RAWZIP_MAX_LENGTH) return kInvalidArgument;
    stream->next_out = static_cast<Bytef*>(output);
    stream->avail_out = outputLength;
    int result;
    for (;;) {
        // Z_OK with output room left means the input was used up, so the next pass ends here.
        if (stream->avail_in == 0) {
            result = kCorrupted;
            break;
        }
        int ret = inflate(stream, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            result = 1;
            break;
        }
        // Everything but a memory shortage counts as corruption, including a stream that asks for
        // a preset dictionary.
        if (ret != Z_OK) {
            result = ret == Z_MEM_ERROR ? kOutOfMemory : kCorrupted;
            break;
        }
        if (stream->avail_out == 0) {
            result = 1;
            break;
        }
    }
    // With 100 bytes of room and a stream that ends after 60, avail_out is 40 and this gives 60.
    if (produced) *produced = outputLength - stream->avail_out;
    return result;
}

int rawzip_close(z_stream* stream) {
    if (!stream) return kNullHandle;
    // This must come before the free, because zlib's internal state is reached through the stream.
    inflateEnd(stream);
    free(stream);
    return 1;
}
