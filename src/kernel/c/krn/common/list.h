// Bitmap lists: an ordered sequence of bitmaps held by value, the frames of a
// multi-page or animated image.
//
// The 8-byte record {Count, Items} lives in a locked zero-filled global block;
// Items points to Count consecutive 216-byte BitmapHandle records in one locked
// global block (null when Count is 0). Items are kept in the 216-byte layout: a
// 176-byte handle is stored zero-extended with StructSize 216, its lock count
// and callback link (which both layouts keep past the older fields) and its
// data size in DataSize64, so freeing the item gives the accounting back. The
// list owns the bitmaps it holds: destroying or clearing it frees them;
// getting an item copies the record (the copy shares the data); removal hands
// the bitmap to the caller. A list belongs to one thread at a time.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

#pragma pack(push, 4)
struct BitmapList {
    uint32_t Count;
    BitmapHandle* Items;
};
#pragma pack(pop)
static_assert(sizeof(BitmapList) == 8, "the list record is 8 bytes");

// An index of V_ReplaceBitmapListItem standing for the last item.
const uint32_t BITMAP_LIST_LAST = 0xFFFFFFFFu;

// Status codes: 1; -13 a null list or handle where one is needed, an index out
// of range, an empty list for removal and clearing, a count of 0; -789 a handle
// neither 216 nor 176 bytes, or a list whose first item is not 216; -814 a list
// with items but no items block; -1 no memory.
int V_CreateBitmapList(BitmapList** list);
int V_DestroyBitmapList(BitmapList* list);
int V_ClearBitmapList(BitmapList* list);
int V_GetBitmapListCount(const BitmapList* list, uint32_t* count);
// Copies the item's 216 bytes into the handle.
int V_GetBitmapListItem(const BitmapList* list, uint32_t index, BitmapHandle* bitmap);
// Overwrites the item (cleared first; a null handle leaves it cleared) without
// freeing the bitmap it held.
int V_SetBitmapListItem(BitmapList* list, uint32_t index, const BitmapHandle* bitmap);
// The old item goes to *oldBitmap (oldSize bytes of it, at most 216; a 176-byte
// out handle gets the older layout) or, without one, is freed; then the new
// handle is stored.
int V_ReplaceBitmapListItem(BitmapList* list, uint32_t index, const BitmapHandle* bitmap, BitmapHandle* oldBitmap,
                            uint32_t oldSize);
int V_AppendBitmapListItem(BitmapList* list, const BitmapHandle* bitmap);
// The first item goes to *bitmap (216 bytes; dropped without one), not freed.
int V_RemoveFirstBitmapListItem(BitmapList* list, BitmapHandle* bitmap);
// A new list of full copies of min(Count - first, count) items from first.
int V_CopyBitmapList(BitmapList** out, const BitmapList* source, uint32_t first, uint32_t count);
// A new list that takes min(Count - first, count) items from first out of the source.
int V_SplitBitmapList(BitmapList** out, BitmapList* source, uint32_t first, uint32_t count);

// The unit's small routines: an operation that only returns 1, and halving and
// doubling of 64-bit values.
int bitmap_list_placeholder();
int64_t sar64_by_1(int64_t value);
uint64_t shl64_by_1(uint64_t value);
