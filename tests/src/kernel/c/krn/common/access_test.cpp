// Access, release and free: lock counting, the Access, Release, Free and
// Notify slots, selective frees and the lock-count diagnostics.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"

namespace {

// The tests take a bitmap handle through access, release and free, and compare its count, flags
// and data pointer with the lock count Windows keeps for the global block behind it. Callback
// slots write their calls into a SlotLog and answer with results the test sets beforehand, so the
// order of calls and the effect of each answer can both be checked. Lock reports go to a static
// list instead. Teardown switches the reporting off, because it is set without a handle and would
// otherwise outlive the test that turned it on.
class Access : public bitmapkit::StorageTest {
protected:
    void TearDown() override {
        set_lock_diagnostics(0, nullptr);
        bitmapkit::StorageTest::TearDown();
    }
    // A 10 x 10 8-bit bitmap whose data is a moveable global block.
    BitmapHandle MakeGlobal(HGLOBAL* block) {
        BitmapHandle h;
        // EXPECT rather than ASSERT, since a fatal assertion returns void and this function
        // returns a handle.
        EXPECT_EQ(V_InitBitmap(&h, 216, 10, 10, 8), 1);
        *block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 200);
        // The pixels start 16 bytes into the block: 10 rows of 12 bytes (10 padded to a multiple
        // of 4) end at 136, within the 200 allocated.
        EXPECT_EQ(attach_global_bitmap_data(&h, *block, 16, 0), 1);
        return h;
    }
};

// GlobalFlags keeps the count in its low byte. An invalid handle also reads as 0, because its
// error bit lies outside the mask.
int lock_count(HGLOBAL block) { return GlobalFlags(block) & GMEM_LOCKCOUNT; }

// The result fields are set before the call they should influence. notifyArgument starts at -1 so
// that an argument of 0 can be told from no call.
struct SlotLog {
    std::vector<std::string> calls;
    int accessResult = 1, releaseResult = 1, freeResult = 1, notifyResult = 1;
    int notifyArgument = -1;
};

int __stdcall access_slot(BitmapHandle*, void* user) {
    SlotLog* log = (SlotLog*)user;
    log->calls.push_back("access");
    return log->accessResult;
}
int __stdcall release_slot(BitmapHandle*, void* user) {
    SlotLog* log = (SlotLog*)user;
    log->calls.push_back("release");
    return log->releaseResult;
}
int __stdcall free_slot(BitmapHandle*, void* user) {
    SlotLog* log = (SlotLog*)user;
    log->calls.push_back("free");
    return log->freeResult;
}
int __stdcall notify_slot(BitmapHandle*, int argument, void* user) {
    SlotLog* log = (SlotLog*)user;
    log->calls.push_back("notify");
    log->notifyArgument = argument;
    return log->notifyResult;
}

// The callbacks keep only a pointer to the log, so the log must live as long as the handle may
// call them. A failed ASSERT here leaves this helper, not the calling test.
void attach_slots(BitmapHandle* h, SlotLog* log) {
    BitmapCallbacks c = {};
    c.StructSize = 44;
    c.UserData = log;
    c.Access = access_slot;
    c.Release = release_slot;
    c.Free = free_slot;
    c.Notify = notify_slot;
    ASSERT_EQ(V_SetBitmapCallbacks(h, &c), 1);
}

// The report function gets no user pointer, hence a static list. It keeps its entries between
// tests, so a test clears it before counting.
std::vector<std::pair<std::wstring, std::wstring>>& reports() {
    static std::vector<std::pair<std::wstring, std::wstring>> r;
    return r;
}
void record_report(const wchar_t* caption, const wchar_t* text) { reports().push_back({caption, text}); }

}  // namespace

TEST_F(Access, OnlyTheFirstLockAndLastReleaseTouchGlobalData) {
    HGLOBAL block;
    BitmapHandle h = MakeGlobal(&block);
    EXPECT_EQ(h.pData, nullptr);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    EXPECT_EQ(h.nLockCount, 2);
    EXPECT_EQ(lock_count(block), 1) << "one GlobalLock for two accesses";
    EXPECT_TRUE(h.Flags & BITMAP_LOCKED_MEMORY);
    // The test's own lock only serves to learn the block's address. It is undone at once so that
    // the counts checked below are those of the bitmap calls.
    uint8_t* base = (uint8_t*)GlobalLock(block);
    EXPECT_EQ(h.pData, base + 16);
    GlobalUnlock(block);
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    EXPECT_EQ(lock_count(block), 1);
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    EXPECT_EQ(lock_count(block), 0);
    EXPECT_EQ(h.pData, nullptr);
    EXPECT_FALSE(h.Flags & BITMAP_LOCKED_MEMORY);
    EXPECT_EQ(V_ReleaseBitmap(&h), 1);
    EXPECT_EQ(h.nLockCount, -1) << "the count is not clamped";
    V_FreeBitmap(&h);
}

TEST_F(Access, CheckedFormsPassTheCallersResult) {
    HGLOBAL block;
    BitmapHandle h = MakeGlobal(&block);
    int taken = -1;
    ASSERT_EQ(access_bitmap_checked(&h, &taken), 1);
    EXPECT_EQ(taken, 1);
    // The release succeeds, yet the caller's earlier error of -5 is what comes back.
    EXPECT_EQ(release_bitmap_checked(&h, 1, -5), -5);
    EXPECT_EQ(h.nLockCount, 0) << "unlocked all the same";
    EXPECT_EQ(lock_count(block), 0);
    h.StructSize = 12;
    EXPECT_EQ(release_bitmap_checked(&h, 0, 7), 7) << "flag 0 touches nothing, whatever the size";
    // A failed release replaces a caller's success with its own status; on the next line the
    // caller's error of -3 wins over it.
    EXPECT_EQ(release_bitmap_checked(&h, 1, 1), -789);
    EXPECT_EQ(release_bitmap_checked(&h, 1, -3), -3);
    EXPECT_EQ(V_ReleaseBitmap(&h), -789);
    EXPECT_EQ(h.nLockCount, 0);
    h.StructSize = 216;
    EXPECT_EQ(V_AccessBitmap(nullptr), -814);
    EXPECT_EQ(V_ReleaseBitmap(nullptr), -814);
    EXPECT_EQ(release_bitmap_checked(nullptr, 1, 1), -814);
    EXPECT_EQ(access_bitmap_checked(nullptr, &taken), -814);
    // The flag still held 1 from the first access, so this shows that a failed access clears it.
    EXPECT_EQ(taken, 0);
    V_FreeBitmap(&h);
}

TEST_F(Access, AccessAndReleaseSlots) {
    HGLOBAL block;
    BitmapHandle h = MakeGlobal(&block);
    SlotLog log;
    attach_slots(&h, &log);
    log.accessResult = 2;
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    EXPECT_EQ(h.nLockCount, 1);
    EXPECT_EQ(lock_count(block), 0) << "a slot answering 2 has done the locking";
    log.releaseResult = 2;
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    log.accessResult = -10;
    int taken = 1;
    EXPECT_EQ(access_bitmap_checked(&h, &taken), -10);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(h.nLockCount, 0);
    // With an answer of 1 the ordinary locking runs after the slot, unlike the answer 2 above.
    log.accessResult = 1;
    log.releaseResult = -6;
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    EXPECT_EQ(lock_count(block), 1);
    EXPECT_EQ(V_ReleaseBitmap(&h), -6);
    EXPECT_EQ(h.nLockCount, 0) << "the count stays lowered";
    EXPECT_EQ(lock_count(block), 1) << "and the data stays locked";
    std::vector<std::string> expected = {"access", "release", "access", "access", "release"};
    EXPECT_EQ(log.calls, expected);
    // The refused release left one GlobalLock behind. It is undone by hand, and the flag is
    // cleared to agree with the block before the free.
    GlobalUnlock(block);
    h.Flags &= ~BITMAP_LOCKED_MEMORY;
    V_FreeBitmap(&h);
}

TEST_F(Access, FreeSlotAndCallerMemoryKeepTheData) {
    std::vector<uint8_t> mine(120, 9);
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 10, 10, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, BITMAP_MEMORY_USER), 1);
    // Allocating as user memory supplies no pixels; the test provides 120 bytes, 10 rows of 12.
    h.pData = mine.data();
    ASSERT_EQ(set_bitmap_grey_palette(&h), 1);
    V_FreeBitmap(&h);
    EXPECT_EQ(h.Flags & (BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_MIRROR), 0u);
    EXPECT_EQ(h.pPalette, nullptr);
    EXPECT_EQ(h.pPaintLUT, nullptr);
    EXPECT_EQ(h.pData, mine.data()) << "caller data is not freed";

    SlotLog log;
    ASSERT_EQ(V_InitBitmap(&h, 216, 10, 10, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, BITMAP_MEMORY_CONVENTIONAL), 1);
    attach_slots(&h, &log);
    ASSERT_EQ(set_bitmap_grey_palette(&h), 1);
    HANDLE section = h.hData;
    // Unmapping needs the address where the view begins, so the data offset is taken off again.
    // Both this and the section handle are saved before the free.
    uint8_t* view = h.pData - h.DataOffset;
    log.freeResult = 2;
    V_FreeBitmap(&h);
    EXPECT_EQ(log.calls, std::vector<std::string>{"free"});
    EXPECT_EQ(h.pPalette, nullptr);
    EXPECT_EQ(h.pPaintLUT, nullptr);
    EXPECT_EQ(h.pCallbacks, nullptr);
    EXPECT_FALSE(h.Flags & BITMAP_ALLOCATED);
    // The slot took the data over: release it as its owner.
    UnmapViewOfFile(view);
    CloseHandle(section);
    // Closing the section by hand bypasses the bitmap's free, so its 120 bytes are taken off the
    // accounting here.
    bitmap_memory_accounting(ACCOUNTING_RELEASE, 120);
}

TEST_F(Access, SelectiveFreesDetachWhatIsShared) {
    BitmapHandle a, b;
    ASSERT_EQ(V_InitBitmap(&a, 216, 10, 10, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&a, BITMAP_MEMORY_CONVENTIONAL), 1);
    ASSERT_EQ(set_bitmap_grey_palette(&a), 1);
    a.Reserved40 = 5;
    // From here b must not free the data, which a still owns; mode 0 only detaches it from the
    // shared palette.
    b = a;  // b shares a's palette and data
    ASSERT_EQ(free_bitmap_selectively(&b, 0), 1);
    EXPECT_EQ(b.pPalette, nullptr);
    EXPECT_EQ(b.Reserved40, 0u);
    EXPECT_TRUE(b.Flags & BITMAP_ALLOCATED) << "mode 0 frees no data";
    EXPECT_EQ(a.pPalette[255].rgbRed, 255) << "the palette still belongs to a";

    SlotLog log;
    attach_slots(&a, &log);
    ASSERT_EQ(V_AccessBitmap(&a), 1);
    ASSERT_EQ(V_AccessBitmap(&a), 1);
    // Saved because the free clears the handle's pointer; the test then owns the block and frees
    // it below.
    RGBQUAD* palette = a.pPalette;
    ASSERT_EQ(free_bitmap_selectively(&a, 0x41), 1);
    // Two accesses reach the slot once and both unlocks reach it once, as only the first lock and
    // the last release call out. The notification comes before the unlocking, the free last.
    std::vector<std::string> expected = {"access", "notify", "release", "free"};
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(log.notifyArgument, 0);
    EXPECT_EQ(a.nLockCount, 0) << "every lock released first";
    EXPECT_FALSE(a.Flags & BITMAP_ALLOCATED);
    EXPECT_EQ(a.pPalette, nullptr);
    EXPECT_EQ(palette[255].rgbRed, 255) << "0x41 hands the palette over";
    global_block_free(palette);

    ASSERT_EQ(V_AllocateBitmap(&a, BITMAP_MEMORY_CONVENTIONAL), 1);
    ASSERT_EQ(set_bitmap_grey_palette(&a), 1);
    ASSERT_EQ(free_bitmap_selectively(&a, 0x43), 1);
    EXPECT_EQ(a.pPalette, nullptr);
    EXPECT_FALSE(a.Flags & BITMAP_ALLOCATED);
}

TEST_F(Access, LockCountCopiesAndNotification) {
    BitmapHandle a, b;
    ASSERT_EQ(V_InitBitmap(&a, 216, 4, 4, 8), 1);
    ASSERT_EQ(V_InitBitmap(&b, 216, 4, 4, 8), 1);
    // Neither bitmap is allocated yet, which is refused before any count is copied.
    EXPECT_EQ(copy_bitmap_lock_count(&b, &a), -2);
    ASSERT_EQ(V_AllocateBitmap(&a, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
    V_AccessBitmap(&a);
    V_AccessBitmap(&a);
    V_AccessBitmap(&a);
    ASSERT_EQ(copy_bitmap_lock_count(&b, &a), 1);
    EXPECT_EQ(b.nLockCount, 3);
    b.StructSize = 0;
    EXPECT_EQ(copy_bitmap_lock_count(&b, &a), -789);
    b.StructSize = 216;
    EXPECT_EQ(notify_bitmap_callbacks(&a, 3), 1) << "no record: 1";
    SlotLog log;
    attach_slots(&a, &log);
    log.notifyResult = 17;
    EXPECT_EQ(notify_bitmap_callbacks(&a, 3), 17);
    EXPECT_EQ(log.notifyArgument, 3);
    V_FreeBitmap(&a);
    V_FreeBitmap(&b);
}

TEST_F(Access, LockDiagnosticsReportUnbalancedCounts) {
    reports().clear();
    set_lock_diagnostics(1, record_report);
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 4, 4, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    uint8_t row[4] = {};
    EXPECT_EQ(V_GetBitmapRow(&h, row, 0, 4), 4) << "the row is read all the same";
    // The report gives the count before the call: 0 here, after which it drops to -1.
    V_ReleaseBitmap(&h);
    V_AccessBitmap(&h);
    // No report for this one: the access before it raised the count from -1 to 0, and this one
    // makes it 1, which the free then reports. That makes four reports from five calls.
    V_AccessBitmap(&h);
    V_FreeBitmap(&h);
    ASSERT_EQ(reports().size(), 4u);
    EXPECT_EQ(reports()[0].first, L"V_GetBitmapRow");
    EXPECT_EQ(reports()[0].second, L"pBitmap->nLockCount = 0\r\n");
    EXPECT_EQ(reports()[1].first, L"V_ReleaseBitmap");
    EXPECT_EQ(reports()[1].second, L"pBitmap->nLockCount = 0\n");
    EXPECT_EQ(reports()[2].first, L"V_AccessBitmap");
    EXPECT_EQ(reports()[2].second, L"pBitmap->nLockCount = -1\n");
    EXPECT_EQ(reports()[3].first, L"V_FreeBitmap");
    EXPECT_EQ(reports()[3].second, L"pBitmap->nLockCount = 1\n");
}
