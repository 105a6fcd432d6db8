// Bitmap lists: create, append, get, set, replace, remove, split, copy, clear
// and destroy, with the bitmaps' data and the memory accounting followed
// through; items from older handles.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/list.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "tests/src/kernel/c/krn/common/storekit.h"

using namespace storekit;

namespace {

// Gives each bitmap a recognisable fill byte, so the content and order of a list can be compared
// as a plain vector of marks.
class Lists : public bitmapkit::StorageTest {
protected:
    // A memory bitmap of 24 bits whose first byte tells it apart.
    BitmapHandle Frame(uint8_t mark, uint32_t structSize = 216) {
        BitmapHandle h;
        EXPECT_EQ(V_InitBitmap(&h, structSize, 20, 10, 24), 1);
        EXPECT_EQ(V_AllocateBitmap(&h, 1), 1);
        // 20 pixels of 3 bytes make a 60-byte row, already a multiple of 4, so ten rows take 600
        // bytes. The accounting checks further down rely on that figure.
        memset(h.pData, mark, 60 * 10);
        return h;
    }
    std::vector<uint8_t> Marks(const BitmapList* list) {
        std::vector<uint8_t> marks;
        for (uint32_t i = 0; i < list->Count; ++i) {
            BitmapHandle h;
            // The handle read back shares its pixels with the list's item, so it must not be freed
            // here.
            EXPECT_EQ(V_GetBitmapListItem(list, i, &h), 1);
            marks.push_back(h.pData[0]);
        }
        return marks;
    }
};

}  // namespace

TEST_F(Lists, CreateAppendRemoveSplitCopyAndDestroy) {
    BitmapList* list = nullptr;
    ASSERT_EQ(V_CreateBitmapList(&list), 1);
    EXPECT_EQ(list->Count, 0u);
    EXPECT_EQ(V_ClearBitmapList(list), -13) << "an empty list";
    for (uint8_t m = 1; m <= 5; ++m) {
        BitmapHandle h = Frame(m);
        // Appending passes the pixels to the list. The local handle is dropped without a free,
        // because the list frees them later.
        ASSERT_EQ(V_AppendBitmapListItem(list, &h), 1);
    }
    uint32_t count = 0;
    ASSERT_EQ(V_GetBitmapListCount(list, &count), 1);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Marks(list), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    // Removal hands the first bitmap over.
    BitmapHandle first;
    // The pixels now belong to the caller, who has to free them; the remaining items move down by
    // one.
    ASSERT_EQ(V_RemoveFirstBitmapListItem(list, &first), 1);
    EXPECT_EQ(first.pData[0], 1);
    V_FreeBitmap(&first);
    EXPECT_EQ(Marks(list), (std::vector<uint8_t>{2, 3, 4, 5}));

    // Replacing the last: the old one comes back, or is freed without an out handle.
    BitmapHandle six = Frame(6), old;
    // With four items left, BITMAP_LIST_LAST stands for index 3, which holds mark 5. The final
    // argument is the structure size wanted for the handle that comes back.
    ASSERT_EQ(V_ReplaceBitmapListItem(list, BITMAP_LIST_LAST, &six, &old, 216), 1);
    EXPECT_EQ(old.pData[0], 5);
    V_FreeBitmap(&old);
    BitmapHandle seven = Frame(7);
    ASSERT_EQ(V_ReplaceBitmapListItem(list, 0, &seven, nullptr, 0), 1);
    EXPECT_EQ(Marks(list), (std::vector<uint8_t>{7, 3, 4, 6}));

    // A copy owns copies of the pixels.
    BitmapList* copy = nullptr;
    // A count past the end is cut down: starting at 1 in a list of four, a request for 10 copies
    // the three items that remain.
    ASSERT_EQ(V_CopyBitmapList(&copy, list, 1, 10), 1);
    EXPECT_EQ(Marks(copy), (std::vector<uint8_t>{3, 4, 6}));
    BitmapHandle a, b;
    ASSERT_EQ(V_GetBitmapListItem(copy, 0, &a), 1);
    ASSERT_EQ(V_GetBitmapListItem(list, 1, &b), 1);
    EXPECT_NE(a.pData, b.pData);
    ASSERT_EQ(V_DestroyBitmapList(copy), 1);
    EXPECT_EQ(Marks(list), (std::vector<uint8_t>{7, 3, 4, 6})) << "freeing the copy leaves the source";

    // A split moves the items.
    BitmapList* split = nullptr;
    // Takes two items from index 1, so {7, 3, 4, 6} gives up 3 and 4 and closes the gap to {7, 6}.
    // No pixels are copied, so each bitmap still has one owner.
    ASSERT_EQ(V_SplitBitmapList(&split, list, 1, 2), 1);
    EXPECT_EQ(Marks(split), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(Marks(list), (std::vector<uint8_t>{7, 6}));
    BitmapList* rest = nullptr;
    ASSERT_EQ(V_SplitBitmapList(&rest, split, 1, 10), 1) << "a count past the end";
    EXPECT_EQ(Marks(rest), std::vector<uint8_t>{4});
    EXPECT_EQ(split->Count, 1u);
    BitmapList* last = nullptr;
    ASSERT_EQ(V_SplitBitmapList(&last, split, 0, 1), 1);
    EXPECT_EQ(split->Count, 0u);
    EXPECT_EQ(split->Items, nullptr) << "an emptied list frees its block";
    ASSERT_EQ(V_DestroyBitmapList(split), 1) << "an empty list";
    ASSERT_EQ(V_DestroyBitmapList(rest), 1);
    ASSERT_EQ(V_DestroyBitmapList(last), 1);

    // Setting overwrites without freeing; a null handle leaves the item cleared.
    BitmapHandle held;
    // Keeps hold of the bitmap with mark 6 before its item is overwritten. Without this handle
    // nothing would point to those pixels any more and they would leak.
    ASSERT_EQ(V_GetBitmapListItem(list, 1, &held), 1);
    BitmapHandle eight = Frame(8);
    ASSERT_EQ(V_SetBitmapListItem(list, 1, &eight), 1);
    EXPECT_EQ(Marks(list), (std::vector<uint8_t>{7, 8}));
    V_FreeBitmap(&held);
    // Clearing empties the list but leaves the list object itself, so the destroy call is still
    // needed.
    ASSERT_EQ(V_ClearBitmapList(list), 1);
    EXPECT_EQ(list->Count, 0u);
    ASSERT_EQ(V_DestroyBitmapList(list), 1);
}

TEST_F(Lists, Refusals) {
    BitmapList* list = nullptr;
    ASSERT_EQ(V_CreateBitmapList(&list), 1);
    BitmapHandle h = Frame(1);
    BitmapHandle out;
    EXPECT_EQ(V_CreateBitmapList(nullptr), -13);
    EXPECT_EQ(V_DestroyBitmapList(nullptr), -13);
    EXPECT_EQ(V_GetBitmapListCount(list, nullptr), -13);
    EXPECT_EQ(V_RemoveFirstBitmapListItem(list, &out), -13) << "empty";
    EXPECT_EQ(V_ReplaceBitmapListItem(list, BITMAP_LIST_LAST, &h, nullptr, 0), -13) << "empty";
    EXPECT_EQ(V_AppendBitmapListItem(list, nullptr), -13);
    // Neither 176 nor 216, the two structure sizes these tests use for handles, so the append is
    // refused.
    h.StructSize = 200;
    EXPECT_EQ(V_AppendBitmapListItem(list, &h), -789);
    h.StructSize = 216;
    // From here the list owns the pixels of h, which is why the test never frees h itself.
    ASSERT_EQ(V_AppendBitmapListItem(list, &h), 1);
    // Index 1 equals the count of one item, the first index out of range.
    EXPECT_EQ(V_GetBitmapListItem(list, 1, &out), -13);
    EXPECT_EQ(V_SetBitmapListItem(list, 1, &h), -13);
    BitmapList* other = nullptr;
    EXPECT_EQ(V_CopyBitmapList(&other, list, 1, 1), -13) << "first past the end";
    EXPECT_EQ(V_CopyBitmapList(&other, list, 0, 0), -13) << "count 0";
    EXPECT_EQ(V_SplitBitmapList(nullptr, list, 0, 1), -13);
    // 176 is accepted for a handle passed in, but stored items are kept in the 216-byte layout.
    // Patching the item shows that the list checks its own first entry as well.
    list->Items[0].StructSize = 176;
    EXPECT_EQ(V_AppendBitmapListItem(list, &h), -789) << "a first item not in the current layout";
    EXPECT_EQ(V_SplitBitmapList(&other, list, 0, 1), -789);
    list->Items[0].StructSize = 216;
    // The pointer is saved and put back so that the destroy call below can still reach the block
    // and its item.
    BitmapHandle* items = list->Items;
    list->Items = nullptr;
    EXPECT_EQ(V_AppendBitmapListItem(list, &h), -814) << "items but no block";
    list->Items = items;
    ASSERT_EQ(V_DestroyBitmapList(list), 1);
}

// Items from older handles kept DataSize64 at 0, so freeing them gave nothing
// back to the accounting, and copying 176 bytes lost the lock count and the
// callback link.
TEST_F(Lists, ItemsFromOlderHandlesAreWhole) {
    const uint64_t start = bitmapkit::accounted_usage();
    BitmapList* list = nullptr;
    ASSERT_EQ(V_CreateBitmapList(&list), 1);
    BitmapHandle old = Frame(3, 176);
    // Raises the lock count to 1, so the copy in the list has a value to carry over. The release
    // near the end balances it.
    ASSERT_EQ(V_AccessBitmap(&old), 1);
    BitmapCallbacks c = {};
    c.StructSize = 44;
    ASSERT_EQ(V_SetBitmapCallbacks(&old, &c), 1);
    ASSERT_EQ(V_AppendBitmapListItem(list, &old), 1);
    BitmapHandle item;
    ASSERT_EQ(V_GetBitmapListItem(list, 0, &item), 1);
    EXPECT_EQ(item.StructSize, 216u);
    // 60 bytes a row times 10 rows, although the older handle did not carry this size in
    // DataSize64.
    EXPECT_EQ(get_bitmap_data_size(&item), 600u);
    EXPECT_EQ(item.nLockCount, 1);
    EXPECT_EQ(item.pCallbacks, old.pCallbacks);
    EXPECT_EQ(item.pLUT16, nullptr) << "fields past the older layout are zero";
    BitmapHandle second = Frame(4, 176);
    // The overwritten item's pixels are still reachable through old, which frees them further
    // down.
    ASSERT_EQ(V_SetBitmapListItem(list, 0, &second), 1) << "the first item is not freed";
    ASSERT_EQ(V_GetBitmapListItem(list, 0, &item), 1);
    EXPECT_EQ(item.DataSize64, 600u);
    // Handed back into an older handle, the item is the older layout again.
    BitmapHandle back;
    BitmapHandle third = Frame(5);
    // The 176-byte size passed here selects the older layout for back, whose size is then read
    // from DataSize instead of DataSize64.
    ASSERT_EQ(V_ReplaceBitmapListItem(list, 0, &third, &back, 176), 1);
    EXPECT_EQ(back.StructSize, 176u);
    EXPECT_EQ(back.DataSize, 600u);
    V_FreeBitmap(&back);
    BitmapHandle fourth = Frame(9, 176);
    ASSERT_EQ(V_AppendBitmapListItem(list, &fourth), 1) << "freed by the list";
    ASSERT_EQ(V_ReleaseBitmap(&old), 1);
    // Four frames were allocated: back and old are freed by the test, while the third and fourth
    // go with the list. Usage can return to its starting value only if each of the four is given
    // back in full.
    V_FreeBitmap(&old);
    ASSERT_EQ(V_DestroyBitmapList(list), 1);
    EXPECT_EQ(bitmapkit::accounted_usage(), start) << "every item gave its memory back";
    // With a tight limit, memory the list failed to give back makes the next allocation fail.
    ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, start + 1000), 1);
    // Needs 600 of the 1000 bytes of headroom. A single 600-byte frame still being counted would
    // leave 400, and the allocation would fail.
    BitmapHandle fits;
    ASSERT_EQ(V_InitBitmap(&fits, 216, 20, 10, 24), 1);
    EXPECT_EQ(V_AllocateBitmap(&fits, 1), 1);
    V_FreeBitmap(&fits);
    ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0), 1);
}

TEST(ListArithmetic, HalvingAndDoubling) {
    // An arithmetic shift rounds towards minus infinity, so -7 becomes -4, where division in C++
    // would give -3.
    EXPECT_EQ(sar64_by_1(-7), -4);
    EXPECT_EQ(sar64_by_1(INT64_MIN), INT64_MIN / 2);
    // The top bit is shifted out and lost, and bit 0 moves to bit 1, leaving 2.
    EXPECT_EQ(shl64_by_1(0x8000000000000001ull), 2u);
    EXPECT_EQ(bitmap_list_placeholder(), 1);
}
