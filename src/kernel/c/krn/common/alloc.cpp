// Bitmap allocation: the request's adjustments, the hook and callback record,
// the choice of memory kind and the attempts in order (memory, tiles, disk).
#include "src/kernel/c/krn/common/alloc.h"
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/kernelsettings.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/osys.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/tiles.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Turns an allocation request into storage and records the outcome in the handle's kind flags,
// which later decide how the data is accessed and freed. A request may be rewritten twice, by the
// process-wide hook and by the handle's own Allocate slot, and is checked again after each. The
// size is then weighed against thresholds and available memory, and a failed attempt falls through
// to the next kind unless the request forbids it. Creation with a palette, caller-supplied global
// blocks and the callback record are built around the same handle. The hook and its user data are
// plain globals without a lock.
BitmapAllocationHook g_allocationHook = nullptr;
void* g_allocationHookUserData = nullptr;

// Cleared before each new allocation, so that a kind left from earlier use cannot steer a later
// access or free to the wrong storage.
const uint32_t KIND_FLAGS = BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_DISK_MEMORY | BITMAP_LOCKED_MEMORY |
                            BITMAP_COMPRESSED | BITMAP_MIRROR | BITMAP_GLOBAL | BITMAP_TILED | BITMAP_SUPER_COMPRESSED;

// Compares whole values, not bits, so a combination must be listed to pass: 0x301 is accepted,
// while 0x302 is refused although 2 and 0x300 each pass alone. It has to run after
// adjust_compression, which may change the value.
bool request_accepted(uint32_t request) {
    switch (request) {
    case 1: case 2: case 4: case 8: case 9: case 0x80: case 0x100: case 0x101: case 0x104: case 0x108: case 0x109:
    case 0x300: case 0x301: case 0x400: case 0x401: case 0x500: case 0x501:
        return true;
    default:
        return false;
    }
}

// Compressed rows only for 1 bit per pixel; super-compressed storage only for
// 1, 8 and 24 bits and while the process has handles to spare.
uint32_t adjust_compression(const BitmapHandle* bitmap, uint32_t request) {
    // For 1 bit per pixel the whole request is replaced, so any other bits the caller set are
    // lost; for other depths only the compression bit is removed and the rest stands.
    if (request & BITMAP_MEMORY_COMPRESSED)
        request = bitmap->BitsPerPixel == 1 ? 0x300 : request & ~BITMAP_MEMORY_COMPRESSED;
    if (request & BITMAP_MEMORY_SUPER_COMPRESSED) {
        int32_t bits = bitmap->BitsPerPixel;
        if ((bits != 1 && bits != 8 && bits != 24) || process_handle_count_high())
            request &= ~BITMAP_MEMORY_SUPER_COMPRESSED;
    }
    return request;
}

// Builds the record that the hook and the Allocate slot receive. Both may write a new Request into
// it, and that is the only field read back. BytesPerLine is 0 for the hook and the real value for
// the slot.
BitmapAllocInfo describe(const BitmapHandle* bitmap, uint32_t request, bool withBytesPerLine) {
    BitmapAllocInfo info = {};
    info.StructSize = BITMAP_ALLOC_INFO_SIZE;
    info.Request = request;
    info.Width = bitmap->Width;
    info.Height = bitmap->Height;
    info.BitsPerPixel = bitmap->BitsPerPixel;
    info.BytesPerLine = withBytesPerLine ? bitmap->BytesPerLine : 0;
    info.Order = bitmap->Order;
    info.ViewPerspective = bitmap->ViewPerspective;
    info.DataSize = get_bitmap_data_size(bitmap);
    return info;
}

// A page-file section of size + 31 bytes with the data at the first 32-byte
// boundary of its view. The caller has accounted the size.
bool map_memory_data(BitmapHandle* bitmap, uint64_t size) {
    MappedBlock block = {};
    block.Align = 1;
    if (!map_section(INVALID_HANDLE_VALUE, &block, size)) return false;
    // These three values go back to unmap_section when the bitmap is freed, so they must stay as
    // stored here for as long as the handle owns the section.
    bitmap->hData = block.Section;
    bitmap->pData = block.Address;
    bitmap->DataOffset = block.Offset;
    return true;
}

void mark_tiled(BitmapHandle* bitmap) {
    // The conventional flag is set beside the tiled one, so code that picks by kind must ask for
    // tiles first.
    bitmap->Flags |= BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_TILED;
}

// Once create_paint_lut has succeeded, the failure exits of the allocation functions pass through
// here, so a failed allocation does not keep the paint table. The status is returned unchanged,
// which lets the callers do it in one statement.
int fail_without_paint_tables(BitmapHandle* bitmap, int result) {
    free_bitmap_lut_buffers(bitmap);
    return result;
}

}  // namespace

// The old pair is handed out before it is replaced, so a caller can restore it later or call it
// from the new hook. A null hook switches hooking off.
void set_bitmap_allocation_hook(BitmapAllocationHook hook, void* userData, BitmapAllocationHook* oldHook,
                                void** oldUserData) {
    if (oldHook) *oldHook = g_allocationHook;
    if (oldUserData) *oldUserData = g_allocationHookUserData;
    g_allocationHook = hook;
    g_allocationHookUserData = userData;
}

// Builds an identity table: entry 200 holds 200, so a value looked up in it comes back unchanged.
int create_paint_lut(BitmapHandle* bitmap) {
    uint8_t* table = (uint8_t*)global_block_alloc(256, 1, L"alloc.cpp");
    if (!table) return KERNEL_ERROR_NO_MEMORY;
    for (int i = 0; i < 256; ++i) table[i] = (uint8_t)i;
    bitmap->pPaintLUT = table;
    // Handles of some struct sizes do not have this field, and writing it there would touch memory
    // beyond the handle.
    if (bitmap_has_lut16_fields(bitmap)) bitmap->pPaintLUT16 = nullptr;
    return KERNEL_SUCCESS;
}

int V_AllocateBitmap(BitmapHandle* bitmap, uint32_t request) {
    const KernelThreadBlock* block = current_thread_block();
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    const uint64_t size = get_bitmap_data_size(bitmap);
    // Refused before the hook runs, so neither the hook nor the mapping code has to deal with an
    // empty bitmap.
    if (size == 0) return -11;

    if (g_allocationHook) {
        BitmapAllocInfo info = describe(bitmap, request, false);
        // Runs before anything in the handle is changed, so a hook that refuses leaves the handle
        // as it was. The request it leaves behind goes through the same checks as one from the
        // caller.
        int result = g_allocationHook(&info, g_allocationHookUserData);
        if (result != KERNEL_SUCCESS) return result;
        request = info.Request;
    }
    const uint32_t tempMode = temp_memory_mode();
    if (request & BITMAP_MEMORY_USER) {
        // Disk and tile limits have no meaning for data the caller supplies; without them the
        // request can equal BITMAP_MEMORY_USER exactly, as the test further down requires.
        request &= ~(BITMAP_MEMORY_NO_DISK | BITMAP_MEMORY_NO_TILES);
    } else if (tempMode == TEMP_MODE_MEMORY) {
        // In memory-only mode a wish for disk is turned into a ban on disk, which the later steps
        // obey.
        request = (request & ~BITMAP_MEMORY_DISK) | BITMAP_MEMORY_NO_DISK;
    }
    // From here until an attempt succeeds the handle does not count as allocated, so V_FreeBitmap
    // on a failed one leaves its data fields alone.
    bitmap->Flags &= ~KIND_FLAGS;
    request = adjust_compression(bitmap, request);
    if (!request_accepted(request)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (create_paint_lut(bitmap) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;

    const BitmapCallbacks* callbacks = bitmap->pCallbacks;
    if (callbacks && callbacks->Allocate) {
        // Cleared so that a slot which only edits the request leaves no pointers from earlier use
        // behind.
        bitmap->hData = nullptr;
        bitmap->pData = nullptr;
        BitmapAllocInfo info = describe(bitmap, request, true);
        int result = callbacks->Allocate(bitmap, &info, callbacks->UserData);
        if (result == KERNEL_SUCCESS_QUIT) {
            // The slot provided the storage itself. The mirror flag keeps free_bitmap_data from
            // freeing it, so disposing of it is up to the record's Free slot.
            bitmap->Flags |= BITMAP_ALLOCATED | BITMAP_MIRROR;
            return KERNEL_SUCCESS;
        }
        if (result != KERNEL_SUCCESS) return fail_without_paint_tables(bitmap, result);
        // The slot's request passes the same checks as the caller's.
        request = adjust_compression(bitmap, info.Request);
        if (!request_accepted(request)) return fail_without_paint_tables(bitmap, KERNEL_ERROR_INVALID_PARAMETER);
    }

    if (request == BITMAP_MEMORY_USER) {
        // The caller stores its own pointer afterwards; the mirror flag marks the data as not
        // owned, so it survives V_FreeBitmap.
        bitmap->Flags |= BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_MIRROR;
        bitmap->hData = nullptr;
        bitmap->pData = nullptr;
        return KERNEL_SUCCESS;
    }
    if (request & BITMAP_MEMORY_COMPRESSED) {
        if (!create_row_blocks(bitmap)) return fail_without_paint_tables(bitmap, KERNEL_ERROR_NO_MEMORY);
        bitmap->Flags |= BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_COMPRESSED;
        return KERNEL_SUCCESS;
    }

    // The kind by size.
    uint32_t tileSize = resolve_tile_size(block->tileDiskThreshold);
    // Stays 0 unless the memory branch below computes it, so a request that asked for tiles itself
    // reaches the tile allocator with a budget of 0.
    uint64_t budget = 0;
    // A threshold of zero or less turns the disk rule off. The sign is tested before the cast,
    // which would make a huge number of a negative value.
    const int64_t diskThreshold = get_memory_threshold_value(0);
    if (request & BITMAP_MEMORY_TILED) {
        // Tiles are given up when process handles run short or the data fits into one tile. The
        // bitmap then goes straight to the memory attempt, without the budget test.
        if (process_handle_count_high() || size <= tileSize) request &= ~BITMAP_MEMORY_TILED;
    } else if (diskThreshold > 0 && size > (uint64_t)diskThreshold && !(request & BITMAP_MEMORY_NO_DISK)) {
        request |= BITMAP_MEMORY_DISK;
    } else if (request != BITMAP_MEMORY_DISK) {
        uint64_t afterReserve = 0;
        available_memory_after_reserve(block->memoryThreshold2, &afterReserve);
        uint64_t limit = resolve_memory_amount(block->memoryThreshold1);
        // The smaller of the two limits counts. With 300 MB left after the reserve and a limit of
        // 200 MB the budget is 200 MB, so a bitmap of 250 MB becomes tiled; if tiles are ruled out
        // it goes to disk, and if disk is ruled out too it fails.
        budget = afterReserve < limit ? afterReserve : limit;
        if (size > budget) {
            if (!(request & BITMAP_MEMORY_NO_TILES)) request |= BITMAP_MEMORY_TILED;
            else if (request & BITMAP_MEMORY_NO_DISK) return fail_without_paint_tables(bitmap, KERNEL_ERROR_NO_MEMORY);
            else request |= BITMAP_MEMORY_DISK;
        }
    }

    // Holds the status of the latest failed attempt. If the temporary file cannot be created
    // either, this status is what the caller gets.
    int result = KERNEL_ERROR_NO_MEMORY;
    if (!(request & (BITMAP_MEMORY_TILED | BITMAP_MEMORY_DISK))) {
        // The size is charged before the mapping and given back if the mapping fails. After
        // success the charge stays until free_bitmap_data releases it.
        int accounted = bitmap_memory_accounting(ACCOUNTING_CHARGE, size);
        if (accounted != KERNEL_SUCCESS) {
            result = accounted;
        } else if (map_memory_data(bitmap, size)) {
            bitmap->Flags |= BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY;
            return KERNEL_SUCCESS;
        } else {
            bitmap_memory_accounting(ACCOUNTING_RELEASE, size);
        }
    }

    // Also reached when the plain memory attempt has just failed, not only when tiles were chosen
    // by request or by size.
    if (!(request & (BITMAP_MEMORY_DISK | BITMAP_MEMORY_NO_TILES))) {
        // The mode is looked at again because the Allocate slot may have replaced the request in
        // which the no-disk bit was set.
        const int inMemory = tempMode == TEMP_MODE_MEMORY || (request & BITMAP_MEMORY_NO_DISK);
        result = allocate_tiles_with_retry(bitmap, tileSize, budget, block->memoryThreshold5, inMemory);
        if (result == KERNEL_SUCCESS) {
            mark_tiled(bitmap);
            return KERNEL_SUCCESS;
        }
    }

    if (request & BITMAP_MEMORY_NO_DISK) return fail_without_paint_tables(bitmap, result);
    bitmap->hData = create_sized_temp_file(size);
    if (bitmap->hData == INVALID_HANDLE_VALUE) return fail_without_paint_tables(bitmap, result);
    // The file handle sits in hData and is closed by free_bitmap_data. Without the conventional
    // flag, access does not take it for a global block.
    bitmap->Flags = (bitmap->Flags | BITMAP_ALLOCATED | BITMAP_DISK_MEMORY) & ~(BITMAP_GLOBAL | BITMAP_MIRROR);
    return KERNEL_SUCCESS;
}

int V_AllocateBitmapEx(BitmapHandle* bitmap, uint32_t request) { return V_AllocateBitmap(bitmap, request); }

int allocate_bitmap_tiled(BitmapHandle* bitmap, uint32_t request, uint32_t tileBytes, uint32_t /*tileCount*/,
                          int32_t memoryTiles, int32_t viewSlots, int32_t wantedViews, int inMemory) {
    // Only the plain tiled request uses the caller's tile figures; any other goes the general way
    // and ignores them.
    if (request != BITMAP_MEMORY_TILED) return V_AllocateBitmap(bitmap, request);
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (get_bitmap_data_size(bitmap) < resolve_tile_size(current_thread_block()->tileDiskThreshold))
        return V_AllocateBitmap(bitmap, BITMAP_MEMORY_CONVENTIONAL);
    if (g_allocationHook) {
        BitmapAllocInfo info = describe(bitmap, BITMAP_MEMORY_TILED, false);
        int result = g_allocationHook(&info, g_allocationHookUserData);
        if (result != KERNEL_SUCCESS) return result;
        // The hook can veto tiles with this bit; other changes it makes to the request have no
        // effect on this path.
        if (info.Request & BITMAP_MEMORY_NO_TILES) return KERNEL_ERROR_NO_MEMORY;
    }
    // The tile count follows from the rows per tile (at least one) and the
    // height, whatever count the caller names.
    const uint32_t rows = tileBytes / bitmap->BytesPerLine ? tileBytes / bitmap->BytesPerLine : 1;
    // Rounds up so that a last, partly filled tile is counted: 65536 tile bytes and 1024 bytes per
    // line give 64 rows, and a height of 1000 then needs (1000 + 63) / 64 = 16 tiles, the last
    // with 40 rows. The sum is made in 64 bits so that it cannot wrap.
    const uint32_t count = (uint32_t)(((uint64_t)(uint32_t)bitmap->Height + rows - 1) / rows);
    // Checked before the casts below, which would turn -1 into about four billion.
    if (memoryTiles < 0 || viewSlots < 0 || wantedViews < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    bitmap->Flags &= ~KIND_FLAGS;
    int result = create_paint_lut(bitmap);
    if (result != KERNEL_SUCCESS) return result;
    result = build_tile_table(bitmap, rows, count, (uint32_t)memoryTiles, (uint32_t)viewSlots, (uint32_t)wantedViews,
                              inMemory);
    if (result != KERNEL_SUCCESS) return fail_without_paint_tables(bitmap, result);
    mark_tiled(bitmap);
    return KERNEL_SUCCESS;
}

int V_CreateBitmap(BitmapHandle* bitmap, uint32_t structSize, uint32_t request, int32_t width, int32_t height,
                   int32_t order, int32_t viewPerspective) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(structSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    bitmap->StructSize = structSize;
    int result = V_InitBitmap(bitmap, structSize, width, height, 1);
    if (result != KERNEL_SUCCESS) return result;
    // A grey order is given as a grey palette; order 5 needs 24 or 48 bits.
    bitmap->Order = order == ORDER_GRAY ? ORDER_RGB : order;
    if (order == ORDER_5 && bitmap->BitsPerPixel != 24 && bitmap->BitsPerPixel != 48) return -27;
    // Zero stands for the default perspective 1; after that only 1 to 8 pass.
    if (viewPerspective == 0) viewPerspective = 1;
    if (viewPerspective < 1 || viewPerspective > 8) return KERNEL_ERROR_INVALID_PARAMETER;
    bitmap->ViewPerspective = viewPerspective;
    // Runs while Order still says RGB for a grey request, so the hook and the Allocate slot are
    // not told that grey was asked for.
    result = V_AllocateBitmap(bitmap, request);
    if (result != KERNEL_SUCCESS) return result;
    if (bitmap->BitsPerPixel <= 8) {
        bitmap->Order = ORDER_RGB;
        // At 8 bits or less greyness lives in the palette alone: Order stays RGB and the grey
        // palette makes the difference.
        result = order == ORDER_GRAY ? set_bitmap_grey_palette(bitmap) : set_bitmap_fixed_palette(bitmap);
        if (result != KERNEL_SUCCESS) {
            // Nothing stays allocated (nor accounted) behind a failed creation.
            V_FreeBitmap(bitmap);
            // The general failure code of the palette functions is passed on as a lack of memory;
            // more specific codes go through unchanged.
            return result == KERNEL_FAILURE ? KERNEL_ERROR_NO_MEMORY : result;
        }
    } else {
        // Without a palette the order itself has to say grey, so the value replaced before the
        // allocation is put back.
        bitmap->Order = order;
    }
    return KERNEL_SUCCESS;
}

int V_CreateBitmap(BitmapHandle* bitmap, uint32_t structSize, uint32_t request, int32_t width, int32_t height,
                   int32_t /*bitsPerPixel*/, int32_t order, const RGBQUAD* /*palette*/, int32_t viewPerspective) {
    return V_CreateBitmap(bitmap, structSize, request, width, height, order, viewPerspective);
}

// The handle keeps its own copy, so the caller's record may go away after the call, but UserData
// is copied as a bare pointer and must stay valid while the slots can run. A null record removes
// the current one.
int V_SetBitmapCallbacks(BitmapHandle* bitmap, const BitmapCallbacks* callbacks) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (get_bitmap_data_size(bitmap) == 0) return -11;
    BitmapCallbacks* copy = nullptr;
    if (callbacks) {
        if (callbacks->StructSize != BITMAP_CALLBACKS_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
        copy = (BitmapCallbacks*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, BITMAP_CALLBACKS_SIZE, "alloc.cpp");
        if (!copy) return KERNEL_ERROR_NO_MEMORY;
        memcpy(copy, callbacks, BITMAP_CALLBACKS_SIZE);
    }
    // The old record is freed only after the copy exists, so a failed call leaves it in force, and
    // passing the handle's own record works.
    if (bitmap->pCallbacks) heap_free(bitmap->pCallbacks);
    bitmap->pCallbacks = copy;
    return KERNEL_SUCCESS;
}

// The caller supplies the buffer: *out must already point to BITMAP_CALLBACKS_SIZE bytes, which
// are filled in place. The handle's own record is not exposed.
int V_GetBitmapCallbacks(const BitmapHandle* bitmap, BitmapCallbacks** out) {
    if (!bitmap || !out || !*out) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitmap->pCallbacks) {
        memcpy(*out, bitmap->pCallbacks, BITMAP_CALLBACKS_SIZE);
    } else {
        // Without a record the result is an empty one with a valid size, which
        // V_SetBitmapCallbacks accepts as it is.
        memset(*out, 0, BITMAP_CALLBACKS_SIZE);
        (*out)->StructSize = BITMAP_CALLBACKS_SIZE;
    }
    return KERNEL_SUCCESS;
}

// Puts a caller's global block under the handle. With keep 0 the handle takes ownership and
// V_FreeBitmap ends in GlobalFree; with keep set the block remains the caller's. On failure
// nothing in the handle has changed.
int attach_global_bitmap_data(BitmapHandle* bitmap, HGLOBAL block, uint32_t dataOffset, int keep) {
    if (!bitmap || !block) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // Row access trusts the data size: the block must hold it after the offset.
    if ((uint64_t)GlobalSize(block) < (uint64_t)dataOffset + get_bitmap_data_size(bitmap))
        return KERNEL_ERROR_INVALID_PARAMETER;
    bitmap->hData = block;
    bitmap->DataOffset = dataOffset;
    // Left null on purpose: the first access locks the block and sets the address, which is also
    // why the locked flag is cleared below.
    bitmap->pData = nullptr;
    bitmap->Flags = (bitmap->Flags | BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_GLOBAL) &
                    ~(BITMAP_LOCKED_MEMORY | BITMAP_MIRROR | BITMAP_TILED);
    // The mirror branch of free_bitmap_data comes first and frees nothing, which is what keeps the
    // block alive.
    if (keep) bitmap->Flags |= BITMAP_MIRROR;
    return KERNEL_SUCCESS;
}
