/*
 * Checks the ground the filter tests stand on: scaled 64-bit arithmetic, media type copies, the
 * box writer, host commands and the message thread. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>
#include "platform/streams.h"
#include "support/boxwriter.h"
#include "support/host.h"
#include "support/media.h"

// The last argument is added before the division, which cuts toward zero. A zero divisor gives the
// largest or smallest value, by the sign of the product.
TEST(Arith, Int64x32Div32SaturatesAndRounds) {
    EXPECT_EQ(Int64x32Div32(10, 3, 2, 0), 15);
    EXPECT_EQ(Int64x32Div32(10, 3, 4, 2), 8);     // (30 + 2) / 4
    EXPECT_EQ(Int64x32Div32(-10, 3, 4, 2), -7);   // (-30 + 2) / 4, truncated
    EXPECT_EQ(Int64x32Div32(5, 1, 0, 0), 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(Int64x32Div32(-5, 1, 0, 0), (LONGLONG)0x8000000000000000ULL);
    EXPECT_EQ(Int64x32Div32(0x7FFFFFFFFFFFFFFFLL, 2, 4, 0), 0x3FFFFFFFFFFFFFFFLL);  // 96-bit intermediate
    EXPECT_EQ(llMulDiv(3600LL * 10000000, 90000, 10000000, 0), 3600LL * 90000);
}

// Each type must own its format block: with a shared one, both destructors would free the same
// memory.
TEST(MediaType, CopiesOwnFormatBlocks) {
    CMediaType a(&MEDIATYPE_Video);
    BYTE fmt[3] = { 1, 2, 3 };
    ASSERT_TRUE(a.SetFormat(fmt, 3));
    CMediaType b(a);
    EXPECT_NE(a.Format(), b.Format());
    EXPECT_TRUE(a == b);
    AM_MEDIA_TYPE* p = CreateMediaType(&a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cbFormat, 3u);
    DeleteMediaType(p);
}

// Sizes are big-endian, so bytes 3 and 11 are their low bytes: 8 + 4 + 4 = 16 for the inner box, 8
// more for the outer.
TEST(Support, BoxWriterPatchesSizes) {
    BoxWriter w;
    w.begin("moov").beginFull("mvhd", 1, 0).u32(7).end().end();
    ASSERT_EQ(w.size(), 8u + 16u);
    EXPECT_EQ(w.data()[3], 24);
    EXPECT_EQ(w.data()[11], 16);
}

TEST(Support, HostCommandsRun) {
    std::string out;
    ASSERT_TRUE(host::Capture("echo hello", &out));
    EXPECT_EQ(out, "hello\n");
    EXPECT_EQ(host::Run("exit 3"), 3);
}

#include "platform/msgthread.h"
namespace {
class CountingMsgThread : public CMsgThread {
public:
    LRESULT ThreadMessageProc(UINT uMsg, DWORD, LPVOID, HANDLE ev) override {
        // The thread runs in the free-threaded model.
        APTTYPE type;
        APTTYPEQUALIFIER q;
        if (CoGetApartmentType(&type, &q) == S_OK && type == APTTYPE_MTA) ++mta;
        ++handled;
        // Signalled after the counting, so a waiter finds the message already counted.
        if (ev) SetEvent(ev);
        // A nonzero result ends the thread: message 2 is the stop message.
        return uMsg == 2;
    }
    void OnThreadInit() override { inits++; }
    int handled = 0, mta = 0, inits = 0;
};
}  // namespace

TEST(MsgThread, HandlesMessagesUntilTold) {
    CountingMsgThread t;
    ASSERT_TRUE(t.CreateThread());
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    t.PutThreadMsg(1, 0, nullptr, ev);
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    t.PutThreadMsg(2, 0, nullptr, nullptr);
    // The counters are plain ints written by the thread, so they are read only after it has ended.
    t.WaitForExit();
    CloseHandle(ev);
    EXPECT_EQ(t.handled, 2);
    EXPECT_EQ(t.mta, 2);
    EXPECT_EQ(t.inits, 1);
    const std::string name = DiagObjectName("pin", (void*)0x1234);
    EXPECT_EQ(name.rfind("pin.test_platform.", 0), 0u) << name;
    char buf[64];
    DiagFilterName(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "Bad Filter");
}
