// Bitmap lists.
#include "src/kernel/c/krn/common/list.h"
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Keeps an ordered, growable array of bitmap records and moves ownership of their bitmaps between
// callers and the list. Incoming handles pass through store_item, which brings both layouts to the
// 216-byte form. Append then grows the block by one slot, while removal and splitting close the
// gap behind the records they take. Count and Items change together: an emptied list has no block,
// and a list with items but no block is refused before its items are touched. Work that can fail
// comes before changes to the source list, so a failed append, copy or split leaves its existing
// items in place.
const uint32_t ITEM_BYTES = sizeof(BitmapHandle);
// The largest item count whose byte size still fits in 32 bits: with 216-byte items 4294967295 /
// 216 = 19884107, and one more item would wrap the product passed to the allocator.
const uint32_t MAX_ITEMS = 0xFFFFFFFFu / ITEM_BYTES;

// The item form of a handle: all 216 bytes behind it, zero past an older
// layout's fields except the lock count and callback link, the data size also
// in DataSize64.
void store_item(BitmapHandle* item, const BitmapHandle* bitmap) {
    if (bitmap->StructSize == BITMAP_HANDLE_SIZE) {
        memcpy(item, bitmap, ITEM_BYTES);
        return;
    }
    memset(item, 0, ITEM_BYTES);
    memcpy(item, bitmap, BITMAP_HANDLE_SIZE_OLD);
    item->StructSize = BITMAP_HANDLE_SIZE;
    item->DataSize64 = bitmap->DataSize;
    item->nLockCount = bitmap->nLockCount;
    item->pCallbacks = bitmap->pCallbacks;
}

// An item handed to a caller's handle of size bytes.
void export_item(BitmapHandle* out, const BitmapHandle* item, uint32_t size) {
    if (size == BITMAP_HANDLE_SIZE_OLD) {
        memcpy(out, item, ITEM_BYTES);
        out->StructSize = BITMAP_HANDLE_SIZE_OLD;
        set_bitmap_data_size(out, item->DataSize64);
        return;
    }
    // Any other size gets the leading bytes of the record, capped at one item: 100 copies 100
    // bytes, 300 copies 216.
    memcpy(out, item, size < ITEM_BYTES ? size : ITEM_BYTES);
}

// The items block is there whenever the list has items.
int check_items(const BitmapList* list) {
    // Only the first item's StructSize is looked at, as a sample for the whole block. An empty
    // list passes, so appending to a fresh list works.
    if (list->Count && !list->Items) return KERNEL_ERROR_NULL_HANDLE;
    if (list->Count && list->Items[0].StructSize != BITMAP_HANDLE_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    return KERNEL_SUCCESS;
}

// Removes `removed` items from `first`, closing the gap; an emptied list frees
// its block, otherwise it is shrunk (a failed shrink keeps the larger block).
void close_gap(BitmapList* list, uint32_t first, uint32_t removed) {
    // The caller guarantees first + removed <= Count; otherwise this subtraction wraps. With Count
    // 5, first 1 and removed 2, after is 2, so items 3 and 4 move down to 1 and 2. The removed
    // records are overwritten, not freed: their bitmaps must already have another owner.
    const uint32_t after = list->Count - first - removed;
    // Source and target overlap when more items follow than were removed, hence memmove and not
    // memcpy.
    memmove(list->Items + first, list->Items + first + removed, (size_t)after * ITEM_BYTES);
    list->Count -= removed;
    if (list->Count == 0) {
        global_block_free(list->Items);
        list->Items = nullptr;
        return;
    }
    if (void* smaller = global_block_realloc(list->Items, list->Count * ITEM_BYTES))
        list->Items = (BitmapHandle*)smaller;
}

// Room for one more item at the end, zero-filled: its address, or null.
BitmapHandle* grow_by_one(BitmapList* list) {
    // Refusing here keeps (Count + 1) * ITEM_BYTES below the 32-bit limit. Count is left alone:
    // the caller raises it once the slot is filled, so a half-made item is never counted.
    if (list->Count >= MAX_ITEMS) return nullptr;
    void* block = list->Items ? global_block_realloc(list->Items, (list->Count + 1) * ITEM_BYTES)
                              : global_block_alloc(1, ITEM_BYTES, L"list.cpp");
    // Items is replaced only after success, so on failure the list keeps the pointer and count it
    // had.
    if (!block) return nullptr;
    list->Items = (BitmapHandle*)block;
    BitmapHandle* item = list->Items + list->Count;
    memset(item, 0, ITEM_BYTES);
    return item;
}

// Frees each bitmap before the block that holds its record, then resets both fields so the record
// can be used again as an empty list.
void free_items(BitmapList* list) {
    for (uint32_t i = 0; i < list->Count; ++i) V_FreeBitmap(&list->Items[i]);
    if (list->Items) global_block_free(list->Items);
    list->Items = nullptr;
    list->Count = 0;
}

}  // namespace

// The record comes zero-filled, which is already a valid empty list. *list is written only on
// success.
int V_CreateBitmapList(BitmapList** list) {
    if (!list) return KERNEL_ERROR_INVALID_PARAMETER;
    BitmapList* record = (BitmapList*)kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, 1, sizeof(BitmapList),
                                                       "list.cpp");
    if (!record) return KERNEL_ERROR_NO_MEMORY;
    *list = record;
    return KERNEL_SUCCESS;
}

int V_DestroyBitmapList(BitmapList* list) {
    if (!list) return KERNEL_ERROR_INVALID_PARAMETER;
    // This has to precede free_items, whose loop would go through the null block. Nothing is freed
    // on this return.
    if (list->Count && !list->Items) return KERNEL_ERROR_NULL_HANDLE;
    free_items(list);
    kernel_free(KERNEL_MEMORY_GLOBAL_LOCKED, list);
    return KERNEL_SUCCESS;
}

// Unlike destruction, clearing an already empty list is an error. The list record itself survives
// and can be appended to again.
int V_ClearBitmapList(BitmapList* list) {
    if (!list || list->Count == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!list->Items) return KERNEL_ERROR_NULL_HANDLE;
    free_items(list);
    return KERNEL_SUCCESS;
}

int V_GetBitmapListCount(const BitmapList* list, uint32_t* count) {
    if (!list || !count) return KERNEL_ERROR_INVALID_PARAMETER;
    *count = list->Count;
    return KERNEL_SUCCESS;
}

// Writes a full 216 bytes whatever the caller's handle held, so the handle must have that much
// room.
int V_GetBitmapListItem(const BitmapList* list, uint32_t index, BitmapHandle* bitmap) {
    if (!list || index >= list->Count || !bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!list->Items) return KERNEL_ERROR_NULL_HANDLE;
    memcpy(bitmap, &list->Items[index], ITEM_BYTES);
    // An item cleared by V_SetBitmapListItem has StructSize 0; stamping the size here gives the
    // caller a well-formed handle even then.
    bitmap->StructSize = BITMAP_HANDLE_SIZE;
    return KERNEL_SUCCESS;
}

int V_SetBitmapListItem(BitmapList* list, uint32_t index, const BitmapHandle* bitmap) {
    if (!list || index >= list->Count) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!list->Items) return KERNEL_ERROR_NULL_HANDLE;
    BitmapHandle* item = &list->Items[index];
    // The clearing comes before the checks on the handle, so a handle of a wrong size also leaves
    // the item cleared. While item 0 is cleared its StructSize is 0, and check_items answers -789
    // until a handle is stored there.
    memset(item, 0, ITEM_BYTES);
    if (!bitmap) return KERNEL_SUCCESS;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    store_item(item, bitmap);
    return KERNEL_SUCCESS;
}

int V_ReplaceBitmapListItem(BitmapList* list, uint32_t index, const BitmapHandle* bitmap, BitmapHandle* oldBitmap,
                            uint32_t oldSize) {
    if (!list) return KERNEL_ERROR_INVALID_PARAMETER;
    if (index == BITMAP_LIST_LAST) index = list->Count - 1;
    // On an empty list BITMAP_LIST_LAST becomes 0 - 1 = 0xFFFFFFFF; the Count test catches that.
    // With Count 3 it becomes 2.
    if (list->Count == 0 || index >= list->Count) return KERNEL_ERROR_INVALID_PARAMETER;
    int result = check_items(list);
    if (result != KERNEL_SUCCESS) return result;
    // The new handle is checked in full before the old item is given up, so a rejected call
    // changes nothing.
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    BitmapHandle* item = &list->Items[index];
    // Either the caller takes over the old bitmap or it is freed here, never both. An item without
    // BITMAP_ALLOCATED, such as a cleared one, has nothing to free.
    if (oldBitmap) export_item(oldBitmap, item, oldSize);
    else if (item->Flags & BITMAP_ALLOCATED) V_FreeBitmap(item);
    store_item(item, bitmap);
    return KERNEL_SUCCESS;
}

// After success the list owns the bitmap data, and the caller's handle merely shares it and must
// not free it. After a failure the caller still owns it.
int V_AppendBitmapListItem(BitmapList* list, const BitmapHandle* bitmap) {
    if (!list) return KERNEL_ERROR_INVALID_PARAMETER;
    int result = check_items(list);
    if (result != KERNEL_SUCCESS) return result;
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    BitmapHandle* item = grow_by_one(list);
    if (!item) return KERNEL_ERROR_NO_MEMORY;
    store_item(item, bitmap);
    list->Count += 1;
    return KERNEL_SUCCESS;
}

int V_RemoveFirstBitmapListItem(BitmapList* list, BitmapHandle* bitmap) {
    if (!list || list->Count == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    int result = check_items(list);
    if (result != KERNEL_SUCCESS) return result;
    // Must come before close_gap, which overwrites slot 0 or, for the last item, frees the block.
    if (bitmap) memcpy(bitmap, &list->Items[0], ITEM_BYTES);
    close_gap(list, 0, 1);
    return KERNEL_SUCCESS;
}

int V_CopyBitmapList(BitmapList** out, const BitmapList* source, uint32_t first, uint32_t count) {
    if (!source || first >= source->Count || count == 0 || !out) return KERNEL_ERROR_INVALID_PARAMETER;
    int result = check_items(source);
    if (result != KERNEL_SUCCESS) return result;
    BitmapList* copy = nullptr;
    result = V_CreateBitmapList(&copy);
    if (result != KERNEL_SUCCESS) return result;
    // Compared by subtraction because first + count could wrap. With Count 10, first 7 and count
    // 5, n is 3; a count of 0xFFFFFFFF means everything from first on.
    const uint32_t n = source->Count - first < count ? source->Count - first : count;
    for (uint32_t i = 0; i < n; ++i) {
        BitmapHandle* item = &source->Items[first + i];
        BitmapHandle bitmap;
        memset(&bitmap, 0, sizeof bitmap);
        result = V_CopyBitmap(&bitmap, item, item->StructSize);
        if (result != KERNEL_SUCCESS) break;
        result = V_AppendBitmapListItem(copy, &bitmap);
        if (result != KERNEL_SUCCESS) {
            // The copy that could not be appended belongs to no list yet, so it is freed here; the
            // ones already appended go with V_DestroyBitmapList below.
            V_FreeBitmap(&bitmap);
            break;
        }
    }
    if (result != KERNEL_SUCCESS) {
        V_DestroyBitmapList(copy);
        return result;
    }
    *out = copy;
    return KERNEL_SUCCESS;
}

// Moves the records without copying any bitmap data: ownership passes from source to the new list.
int V_SplitBitmapList(BitmapList** out, BitmapList* source, uint32_t first, uint32_t count) {
    if (!source || first >= source->Count || count == 0 || !out) return KERNEL_ERROR_INVALID_PARAMETER;
    int result = check_items(source);
    if (result != KERNEL_SUCCESS) return result;
    BitmapList* split = nullptr;
    result = V_CreateBitmapList(&split);
    if (result != KERNEL_SUCCESS) return result;
    const uint32_t n = source->Count - first < count ? source->Count - first : count;
    split->Items = (BitmapHandle*)global_block_alloc(n, ITEM_BYTES, L"list.cpp");
    // The new list's Count is still 0 here, so destroying it frees just the record.
    if (!split->Items) {
        V_DestroyBitmapList(split);
        return KERNEL_ERROR_NO_MEMORY;
    }
    memcpy(split->Items, source->Items + first, (size_t)n * ITEM_BYTES);
    split->Count = n;
    // Runs last, once nothing can fail. The moved records now belong to split, and close_gap drops
    // them from source without freeing their bitmaps. Taking all items leaves source empty with
    // null Items.
    close_gap(source, first, n);
    *out = split;
    return KERNEL_SUCCESS;
}

int bitmap_list_placeholder() { return KERNEL_SUCCESS; }
// Rounds toward minus infinity: -3 gives -2, where dividing by 2 would give -1.
int64_t sar64_by_1(int64_t value) { return value >> 1; }
uint64_t shl64_by_1(uint64_t value) { return value << 1; }
