// Access, release and free of bitmap handles.
#include "src/kernel/c/krn/common/access.h"
#include <stdio.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/system.h"
#include "src/kernel/c/krn/common/tiles.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

// Keeps a lock count in the bitmap handle, so that nested accesses are cheap: the step from 0 to 1
// runs the Access slot and locks a global block, and the step back to 0 runs the Release slot and
// unlocks it. Freeing works from the kind flags that allocation stored in the handle, after the
// region and palette and before the callback record. The diagnostics flag and the reporter are
// shared by the whole process; they report odd counts but do not change how a lock or a free
// proceeds.
volatile LONG g_lockDiagnostics = 0;
LockDiagnosticsReporter g_lockReporter = nullptr;

const wchar_t* const ACCESS_FORMAT = L"pBitmap->nLockCount = %d\n";

// Global data is locked and unlocked by the first access and the last release;
// the other kinds need nothing there.
bool holds_global_data(const BitmapHandle* bitmap) {
    const uint32_t flags = bitmap->Flags;
    // Tiled and compressed handles carry the conventional flag as well (alloc.cpp sets both), so
    // that flag alone does not prove that hData is a global block.
    return !(flags & (BITMAP_COMPRESSED | BITMAP_TILED | BITMAP_SUPER_COMPRESSED)) &&
           (flags & BITMAP_CONVENTIONAL_MEMORY) && (flags & BITMAP_GLOBAL);
}

void free_global_table(void* table) {
    if (table) global_block_free(table);
}

// Unlocks (release flag set) and returns code, or for release_bitmap_checked
// the caller's result unless that is 1.
int release_steps(BitmapHandle* bitmap, const wchar_t* caption, int callerResult) {
    if (bitmap->nLockCount < 1) report_lock_count(bitmap, caption, ACCESS_FORMAT);
    bitmap->nLockCount -= 1;
    // A failure the caller already has wins over whatever the unlock gives: with a caller result
    // of -1 and a Release slot returning -2 the answer is -1, with a caller result of 1 it is -2.
    auto pass = [&](int code) { return callerResult == KERNEL_SUCCESS ? code : callerResult; };
    if (bitmap->nLockCount > 0) return pass(KERNEL_SUCCESS);
    const BitmapCallbacks* callbacks = bitmap->pCallbacks;
    if (callbacks && callbacks->Release) {
        int result = callbacks->Release(bitmap, callbacks->UserData);
        // The quit code means that the slot did the whole release itself, so the built-in unlock
        // is skipped and the caller sees plain success.
        if (result == KERNEL_SUCCESS_QUIT) return pass(KERNEL_SUCCESS);
        if (result != KERNEL_SUCCESS) return pass(result);
    }
    if (holds_global_data(bitmap) && (bitmap->Flags & BITMAP_LOCKED_MEMORY)) {
        GlobalUnlock(bitmap->hData);
        bitmap->Flags &= ~BITMAP_LOCKED_MEMORY;
        // The address from GlobalLock holds only while the block is locked; the next first access
        // computes it again.
        bitmap->pData = nullptr;
    }
    return pass(KERNEL_SUCCESS);
}

// Frees the data by the first matching kind; Mirror first, then the order
// every kind dispatch follows (Compressed, Tiled, memory, disk).
void free_bitmap_data(BitmapHandle* bitmap) {
    // A reference, so that the changes below reach the handle. A mirror's data belongs to someone
    // else: its branch clears kind flags and frees nothing. Tiled and compressed must be tested
    // before conventional memory, because those handles carry that flag too and their storage
    // would otherwise go to unmap_section.
    uint32_t& flags = bitmap->Flags;
    if (flags & BITMAP_MIRROR) {
        flags &= ~(BITMAP_COMPRESSED | BITMAP_SUPER_COMPRESSED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_DISK_MEMORY |
                   BITMAP_TILED | BITMAP_MIRROR);
    } else if (flags & BITMAP_COMPRESSED) {
        free_row_blocks(bitmap);
        flags &= ~BITMAP_COMPRESSED;
    } else if (flags & BITMAP_TILED) {
        free_bitmap_tiles(bitmap);
        flags &= ~BITMAP_TILED;
    } else if (flags & BITMAP_SUPER_COMPRESSED) {
        // The super-compressed segment store is freed here once it exists.
        flags &= ~(BITMAP_SUPER_COMPRESSED | BITMAP_CONVENTIONAL_MEMORY);
    } else if (flags & BITMAP_CONVENTIONAL_MEMORY) {
        if (flags & BITMAP_GLOBAL) {
            GlobalFree(bitmap->hData);
        } else {
            unmap_section(bitmap->hData, bitmap->pData, bitmap->DataOffset);
            // Gives back what V_AllocateBitmap charged. Both sides compute the amount with
            // get_bitmap_data_size, so the fields it depends on must not change between allocation
            // and free, or the total drifts.
            bitmap_memory_accounting(ACCOUNTING_RELEASE, get_bitmap_data_size(bitmap));
        }
        flags &= ~BITMAP_CONVENTIONAL_MEMORY;
    } else if (flags & BITMAP_DISK_MEMORY) {
        tagged_CloseHandle(bitmap->hData, "access.cpp");
        flags &= ~BITMAP_DISK_MEMORY;
    }
}

}  // namespace

void set_lock_diagnostics(int enabled, LockDiagnosticsReporter reporter) {
    // Stored before the flag is raised, so a thread that sees diagnostics switched on already
    // finds this reporter.
    g_lockReporter = reporter;
    InterlockedExchange(&g_lockDiagnostics, enabled ? 1 : 0);
}

int lock_diagnostics_enabled() { return g_lockDiagnostics != 0; }

void report_lock_count(const BitmapHandle* bitmap, const wchar_t* caption, const wchar_t* format) {
    if (!g_lockDiagnostics) return;
    if (!g_lockReporter) {
        show_error_message_box(nullptr, caption, format, bitmap->nLockCount);
        return;
    }
    wchar_t text[64];
    _snwprintf(text, 64, format, bitmap->nLockCount);
    // _snwprintf writes no terminator when the text fills the buffer, so the last element is set
    // by hand.
    text[63] = 0;
    g_lockReporter(caption, text);
}

int access_bitmap_checked(BitmapHandle* bitmap, int* taken) {
    if (taken) *taken = 0;
    if (!bitmap) return KERNEL_ERROR_NULL_HANDLE;
    if (bitmap->nLockCount < 0) report_lock_count(bitmap, L"V_AccessBitmap", ACCESS_FORMAT);
    // Raised before the slot runs, so an access made from inside the slot takes the count to 2 and
    // does not call the slot again.
    bitmap->nLockCount += 1;
    if (bitmap->nLockCount == 1) {
        const BitmapCallbacks* callbacks = bitmap->pCallbacks;
        int result = KERNEL_SUCCESS;
        if (callbacks && callbacks->Access) result = callbacks->Access(bitmap, callbacks->UserData);
        if (result != KERNEL_SUCCESS && result != KERNEL_SUCCESS_QUIT) {
            // A refused access takes its own increment back and leaves *taken at 0, so the
            // matching release_bitmap_checked does not unlock.
            bitmap->nLockCount -= 1;
            return result;
        }
        // After the quit code the lock is held, but pData is left as the slot set it. The locked
        // flag records that the block was locked here, which is what release_steps looks at before
        // it unlocks.
        if (result == KERNEL_SUCCESS && holds_global_data(bitmap) && !(bitmap->Flags & BITMAP_LOCKED_MEMORY)) {
            // A failed lock leaves pData null, which row access refuses with -2.
            uint8_t* base = (uint8_t*)GlobalLock(bitmap->hData);
            // Pixels start DataOffset bytes into the block: a block locked at 0x10000 with an
            // offset of 40 gives 0x10028.
            bitmap->pData = base ? base + bitmap->DataOffset : nullptr;
            if (base) bitmap->Flags |= BITMAP_LOCKED_MEMORY;
        }
    }
    if (taken) *taken = 1;
    return KERNEL_SUCCESS;
}

int V_AccessBitmap(BitmapHandle* bitmap) { return access_bitmap_checked(bitmap, nullptr); }

int V_ReleaseBitmap(BitmapHandle* bitmap) {
    if (!bitmap) return KERNEL_ERROR_NULL_HANDLE;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return release_steps(bitmap, L"V_ReleaseBitmap", KERNEL_SUCCESS);
}

int release_bitmap_checked(BitmapHandle* bitmap, int taken, int result) {
    if (!bitmap) return KERNEL_ERROR_NULL_HANDLE;
    // Comes before the size check, so an access that failed hands back its own status unchanged.
    if (!taken) return result;
    if (!bitmap_struct_size_ok(bitmap->StructSize))
        return result == KERNEL_SUCCESS ? KERNEL_ERROR_STRUCTURE_SIZE : result;
    return release_steps(bitmap, L"V_ReleaseBitmap", result);
}

void V_FreeBitmap(BitmapHandle* bitmap) {
    if (!bitmap || !bitmap_struct_size_ok(bitmap->StructSize)) return;
    if (bitmap->nLockCount != 0) report_lock_count(bitmap, L"V_FreeBitmap", ACCESS_FORMAT);
    // The region and palette are freed even when no data was ever allocated. Pointers are cleared
    // after each free, so a second call finds nothing to free.
    free_region_record(bitmap->pRegion);
    bitmap->pRegion = nullptr;
    free_global_table(bitmap->pPalette);
    bitmap->pPalette = nullptr;
    if (bitmap->Flags & BITMAP_ALLOCATED) {
        const BitmapCallbacks* callbacks = bitmap->pCallbacks;
        // The quit code says that the slot disposed of the data. Clearing the kind flags then
        // makes free_bitmap_data match no branch; after any other slot result the data is still
        // freed here.
        if (callbacks && callbacks->Free && callbacks->Free(bitmap, callbacks->UserData) == KERNEL_SUCCESS_QUIT) {
            bitmap->Flags &= ~(BITMAP_CONVENTIONAL_MEMORY | BITMAP_DISK_MEMORY | BITMAP_COMPRESSED | BITMAP_MIRROR |
                               BITMAP_TILED | BITMAP_SUPER_COMPRESSED);
        }
        free_bitmap_data(bitmap);
        bitmap->Flags &= ~BITMAP_ALLOCATED;
        free_global_table(bitmap->pLUT);
        bitmap->pLUT = nullptr;
        free_bitmap_lut_buffers(bitmap);
    }
    // Comes after the data because the Free slot is read from this record. The handle holds its
    // own heap copy, which a null argument releases.
    if (bitmap->pCallbacks) V_SetBitmapCallbacks(bitmap, nullptr);
    end_bitmap_dither(bitmap);
}

int free_bitmap_selectively(BitmapHandle* bitmap, uint32_t mode) {
    if (!bitmap) return KERNEL_SUCCESS;
    // Pointers the handle does not own are dropped first, so neither the short path below nor
    // V_FreeBitmap can free what another handle still uses.
    if (!(mode & 0x2)) {
        bitmap->pPalette = nullptr;
        bitmap->pLUT = nullptr;
        if (bitmap_has_lut16_fields(bitmap)) bitmap->pLUT16 = nullptr;
    }
    if (!(mode & 0x4)) bitmap->pRegion = nullptr;
    if (!(mode & 0x8)) bitmap->Reserved40 = 0;
    // Without ownership of the data V_FreeBitmap is not called. Mode 0x4, for example, frees the
    // region, while the palette pointer was already dropped above and the data stays untouched.
    if (!(mode & 0x1)) {
        free_global_table(bitmap->pPalette);
        bitmap->pPalette = nullptr;
        free_region_record(bitmap->pRegion);
        bitmap->pRegion = nullptr;
        return KERNEL_SUCCESS;
    }
    // Notified while the locks, the data and the callback record are still in place; the result is
    // not used.
    if (mode & 0x40) notify_bitmap_callbacks(bitmap, 0);
    // A handle of another size would refuse every release and never get there.
    while (bitmap->nLockCount > 0 && bitmap_struct_size_ok(bitmap->StructSize))
        release_bitmap_checked(bitmap, 1, KERNEL_SUCCESS);
    V_FreeBitmap(bitmap);
    return KERNEL_SUCCESS;
}

int notify_bitmap_callbacks(BitmapHandle* bitmap, int argument) {
    if (!bitmap || !bitmap->pCallbacks || !bitmap->pCallbacks->Notify) return KERNEL_SUCCESS;
    return bitmap->pCallbacks->Notify(bitmap, argument, bitmap->pCallbacks->UserData);
}

int copy_bitmap_lock_count(BitmapHandle* destination, const BitmapHandle* source) {
    if (!destination || !source) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(destination->StructSize) || !bitmap_struct_size_ok(source->StructSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!(destination->Flags & source->Flags & BITMAP_ALLOCATED)) return -2;
    // The locks add to those the destination already has: a source count of 2 raises a destination
    // count of 1 to 3.
    for (int32_t i = 0; i < source->nLockCount; ++i) {
        int result = access_bitmap_checked(destination, nullptr);
        if (result != KERNEL_SUCCESS) return result;
    }
    return KERNEL_SUCCESS;
}
