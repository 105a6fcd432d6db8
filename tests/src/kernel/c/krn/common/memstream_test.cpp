// Memory streams: growth in 32 KB steps, a full fixed block, redirected opens on
// the installing thread only, exact restore of the override, trim on close.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/memstream.h"
#include "src/kernel/c/krn/common/redirect.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {
// Runs a test body on a fresh thread and waits for it to end. The redirect override lives in the
// current thread's block, so a stream created here cannot redirect opens on the test runner's own
// thread. A failed ASSERT inside fn returns from the lambda only; the join still happens.
void InThread(const std::function<void()>& fn) {
    std::thread t(fn);
    t.join();
}
const uint32_t GROW_WRITE_HEAP = MEMORY_STREAM_GROWABLE | MEMORY_STREAM_WRITABLE | MEMORY_STREAM_HEAP_BLOCK;
}  // namespace

TEST(MemoryStream, GrowsInStepsAndServesRedirectedOpensOfItsThread) {
    InThread([] {
        // The copy has to be taken before the stream exists, because creating the stream replaces
        // this override.
        IoCallbackTable before = current_thread_block()->redirectIoOverride;
        MemoryStream* stream = nullptr;
        int32_t handle = -1;
        ASSERT_EQ(create_memory_stream(&stream, &handle, GROW_WRITE_HEAP, nullptr, 0, 0), 1);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(redirected_write(handle, "0123456789", 10), 10);
        EXPECT_EQ(stream->capacity, 32768u);
        // 10 bytes are already in the stream, so this write brings it to 40000 bytes. That passes
        // the first 32768 step, and the capacity becomes two steps, 65536.
        std::vector<char> big(32768 + 7232 - 10, 'b');
        EXPECT_EQ(redirected_write(handle, big.data(), (uint32_t)big.size()), (int32_t)big.size());
        EXPECT_EQ(stream->capacity, 65536u);
        // Origin 2 counts from the end: 40000 - 10 = 39990.
        EXPECT_EQ(redirected_seek(handle, -10, 2), 32768 + 7232 - 10);
        // Closing the handle keeps the stream and its bytes; the open that follows still reads
        // them.
        EXPECT_EQ(redirected_close(handle), 0);

        // Any plain name opened for redirection on this thread is the stream.
        int32_t h = open_redirected(L"C:\\any.bin", IO_OPEN_READ, 0x100);
        ASSERT_NE(h, -1);
        char head[4] = {};
        // The new open starts at position 0, although the closed handle was left at 39990.
        EXPECT_EQ(redirected_read(h, head, 4), 4);
        EXPECT_EQ(std::string(head, 4), "0123");
        EXPECT_EQ(redirected_close(h), 0);
        std::thread([] {
            IoCallbackTable t;
            get_io_table(&t, 64, IO_TABLE_REDIRECT, 0);
            EXPECT_EQ(t.open, reinterpret_cast<uintptr_t>(&default_open_callback)) << "other threads keep theirs";
        }).join();
        h = open_redirected(L"C:\\any.bin", IO_OPEN_TRUNCATE | IO_OPEN_WRITE, 0x180);
        EXPECT_EQ(stream->size, 0u) << "truncate empties the stream";
        redirected_close(h);

        void* block = nullptr;
        uint32_t size = 1, capacity = 0;
        // Destroying hands block, size and capacity to the caller, who must free the block. Size
        // starts at 1 so that the 0 is known to have been written; the capacity is still 65536
        // because truncating gives no memory back.
        ASSERT_EQ(destroy_memory_stream(stream, &block, &size, &capacity), 1);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(capacity, 65536u);
        kernel_free(KERNEL_MEMORY_HEAP, block);
        EXPECT_EQ(std::memcmp(&current_thread_block()->redirectIoOverride, &before, sizeof before), 0)
            << "the override is what it was";
    });
}

// Writing past the end leaves zeros in the gap, never the block's old bytes.
TEST(MemoryStream, GapsPastTheEndReadAsZeros) {
    InThread([] {
        // The gap is made in two ways: 0 writes three bytes at position 500, 1 extends the stream
        // to 500 with a write of no bytes.
        for (int truncate : {0, 1}) {
            MemoryStream* stream = nullptr;
            int32_t handle = -1;
            ASSERT_EQ(create_memory_stream(&stream, &handle, GROW_WRITE_HEAP, nullptr, 0, 0), 1);
            std::vector<char> old(1000, 'o');
            ASSERT_EQ(redirected_write(handle, old.data(), 1000), 1000);
            // Cut to 10 bytes: the block still holds the old bytes behind the end.
            ASSERT_EQ(redirected_seek(handle, 10, 0), 10);
            // A write of no bytes sets the size to the current position, here from 1000 down to
            // 10.
            ASSERT_EQ(redirected_write(handle, "", 0), 0);
            ASSERT_EQ(stream->size, 10u);
            ASSERT_EQ(redirected_seek(handle, 500, 0), 500);
            if (truncate) ASSERT_EQ(redirected_write(handle, "", 0), 0);  // extends to 500
            else ASSERT_EQ(redirected_write(handle, "new", 3), 3);
            ASSERT_EQ(redirected_seek(handle, 0, 0), 0);
            std::vector<char> back(600, '?');
            // Asks for more than there is and gets what the stream holds: 500 bytes, or 503 with
            // "new" behind the gap.
            int32_t got = redirected_read(handle, back.data(), 600);
            ASSERT_EQ(got, truncate ? 500 : 503);
            EXPECT_EQ(std::string(back.data() + 10, 490), std::string(490, '\0')) << truncate;
            if (!truncate) { EXPECT_EQ(std::string(back.data() + 500, 3), "new"); }
            redirected_close(handle);
            void* block = nullptr;
            ASSERT_EQ(destroy_memory_stream(stream, &block, nullptr, nullptr), 1);
            kernel_free(KERNEL_MEMORY_HEAP, block);
        }
    });
}

TEST(MemoryStream, FixedBlockReadOnlyAndTrim) {
    InThread([] {
        char block[100] = {};
        MemoryStream* stream = nullptr;
        ASSERT_EQ(create_memory_stream(&stream, nullptr, MEMORY_STREAM_WRITABLE, block, 0, 100), 1);
        // The memory_stream functions take the stream itself, cast to int32_t, in place of a
        // handle.
        int32_t s = (int32_t)(intptr_t)stream;
        // The size is still 0 here, so a seek is not bound by the size.
        EXPECT_EQ(memory_stream_seek(s, 90, 0, 0), 90);
        char fifty[50];
        std::memset(fifty, 'f', 50);
        EXPECT_EQ(memory_stream_write(s, fifty, 50, 0), 10) << "what fits in a block that does not grow";
        EXPECT_EQ(memory_stream_seek(s, 0, 3, 0), -1);
        EXPECT_EQ(memory_stream_write(s, nullptr, 0, 0), -1) << "a null buffer is refused first";
        // The position is 100 after the short write and was not moved by the refused seek, so this
        // write of no bytes leaves the size at 100.
        EXPECT_EQ(memory_stream_write(s, fifty, 0, 0), 0);
        EXPECT_EQ(stream->size, 100u);
        destroy_memory_stream(stream, nullptr, nullptr, nullptr);

        ASSERT_EQ(create_memory_stream(&stream, nullptr, 0, block, 100, 0), 1);
        s = (int32_t)(intptr_t)stream;
        EXPECT_EQ(memory_stream_write(s, "x", 1, 0), -1);
        // The return value is only -1; the reason for the refusal is found in the last error.
        EXPECT_EQ(get_kernel_last_error(0), -1856);
        EXPECT_EQ(memory_stream_read(s, fifty, 50, 0), 50);
        EXPECT_EQ(memory_stream_seek(s, 200, 0, 0), 200);
        EXPECT_EQ(memory_stream_read(s, fifty, 50, 0), 0) << "beyond the size reads as the end";
        destroy_memory_stream(stream, nullptr, nullptr, nullptr);

        // 1000 of the 32768 bytes are in use. The block goes in as heap and comes back through out
        // after the trim, so out is the pointer to free, not heap.
        void* heap = kernel_allocator(KERNEL_MEMORY_HEAP, 1, 32768, 1, "test");
        ASSERT_EQ(create_memory_stream(&stream, nullptr, GROW_WRITE_HEAP | MEMORY_STREAM_TRIM_ON_CLOSE, heap, 1000,
                                       32768),
                  1);
        EXPECT_EQ(memory_stream_close((int32_t)(intptr_t)stream, 0), 0);
        void* out = nullptr;
        uint32_t capacity = 0;
        destroy_memory_stream(stream, &out, nullptr, &capacity);
        EXPECT_EQ(capacity, 1000u);
        kernel_free(KERNEL_MEMORY_HEAP, out);
        EXPECT_EQ(create_memory_stream(nullptr, nullptr, 0, nullptr, 0, 0), -13);
        EXPECT_EQ(destroy_memory_stream(nullptr, nullptr, nullptr, nullptr), -13);
    });
}
