// Bitmap allocation: giving a described handle its pixel data in one memory kind.
//
// The caller names a memory request (a bit set); the kernel turns it into one
// kind (a mapped page-file section under the bitmap memory accounting, tiles, a
// delete-on-close temporary file, caller memory) by the bitmap's size, the
// calling thread's memory settings (memsettings.h), the machine's free memory,
// the free disk space of the kernel temporary directory and the process-wide
// disk threshold, falling back from one kind to the next. A process-wide
// allocation hook and the handle's own callback record may take over or change
// the request first.
//
// Locks: the allocation hook is plain process state (set it before other
// threads allocate); the accounting, the temporary directory and the
// temporary-memory settings are read under their own locks.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Memory request bits.
enum BitmapMemoryRequest : uint32_t {
    BITMAP_MEMORY_CONVENTIONAL = 0x1,
    BITMAP_MEMORY_USER = 0x2,              // the caller supplies the data
    BITMAP_MEMORY_TILED = 0x4,
    BITMAP_MEMORY_NO_TILES = 0x8,          // a temporary file instead of tiles
    BITMAP_MEMORY_DISK = 0x80,
    BITMAP_MEMORY_NO_DISK = 0x100,
    BITMAP_MEMORY_COMPRESSED = 0x200,      // 1-bit run-length rows (becomes 0x300)
    BITMAP_MEMORY_SUPER_COMPRESSED = 0x400,
};

#pragma pack(push, 4)
// The allocation description handed to the allocation hook and to a callback
// record's Allocate and Clone slots.
struct BitmapAllocInfo {
    uint32_t StructSize;      // 48
    uint32_t Reserved;
    uint32_t Request;         // the hook and the Allocate slot may change it
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel;
    uint32_t BytesPerLine;    // 0 in the record given to the allocation hook
    int32_t Order;
    int32_t ViewPerspective;
    uint64_t DataSize;
    RGBQUAD* pPalette;
};

// Slots of a callback record; each receives the record's user data last. A
// null slot is skipped.
typedef int(__stdcall* BitmapAllocateSlot)(BitmapHandle* bitmap, BitmapAllocInfo* info, void* userData);
typedef int(__stdcall* BitmapHandleSlot)(BitmapHandle* bitmap, void* userData);
typedef int(__stdcall* BitmapCloneSlot)(const BitmapHandle* source, int flag, BitmapAllocInfo* destination,
                                        BitmapCallbacks* record, void* userData);
typedef int(__stdcall* BitmapNotifySlot)(BitmapHandle* bitmap, int argument, void* userData);
typedef int(__stdcall* BitmapRowSlot)(BitmapHandle* bitmap, void* buffer, int32_t row, uint32_t column, uint32_t count,
                                      void* userData);
typedef int(__stdcall* BitmapPixelStorageSlot)(BitmapHandle* bitmap, void** buffer, uint32_t count, void* userData);

// The callback record a handle may carry (its own heap copy, pCallbacks).
struct BitmapCallbacks {
    uint32_t StructSize;                // 44
    void* UserData;
    BitmapAllocateSlot Allocate;        // 1 kernel allocates; 2 the slot supplied the data
    BitmapHandleSlot Free;              // 2 the slot released the data
    BitmapCloneSlot Clone;
    BitmapNotifySlot Notify;
    BitmapHandleSlot Access;            // first lock: 1 kernel locks, 2 done
    BitmapHandleSlot Release;           // last unlock: 1 kernel unlocks, 2 done
    BitmapRowSlot GetRow;               // non-zero: the read's result; 0 the kernel reads
    BitmapRowSlot PutRow;
    BitmapPixelStorageSlot PixelStorage;
};
#pragma pack(pop)
static_assert(sizeof(BitmapAllocInfo) == 48, "the allocation description is 48 bytes");
static_assert(offsetof(BitmapAllocInfo, DataSize) == 36, "4-byte packing puts the size at 36");
static_assert(sizeof(BitmapCallbacks) == 44, "the callback record is 44 bytes");
static_assert(offsetof(BitmapCallbacks, PixelStorage) == 40, "eleven words");

const uint32_t BITMAP_ALLOC_INFO_SIZE = 48;
const uint32_t BITMAP_CALLBACKS_SIZE = 44;

// The process-wide allocation hook: hook(info, user data); anything but 1 ends
// the allocation with that result.
typedef int(__stdcall* BitmapAllocationHook)(BitmapAllocInfo* info, void* userData);
void set_bitmap_allocation_hook(BitmapAllocationHook hook, void* userData, BitmapAllocationHook* oldHook,
                                void** oldUserData);

// Gives the handle its data: 1 or a status (-13 null handle or a request not
// accepted; -789; -11 data size 0; -1 no kind fitted; -1905 the accounting
// refused; -295 no disk for tiles; hook and slot results).
int V_AllocateBitmap(BitmapHandle* bitmap, uint32_t request);
int V_AllocateBitmapEx(BitmapHandle* bitmap, uint32_t request);
// Request 4 with the caller's tile geometry: rows per tile = tile bytes /
// BytesPerLine (at least 1), the tile count following from them and the height
// (the count argument is not trusted); -13 for negative tile figures. Any other
// request as V_AllocateBitmap.
int allocate_bitmap_tiled(BitmapHandle* bitmap, uint32_t request, uint32_t tileBytes, uint32_t tileCount,
                          int32_t memoryTiles, int32_t viewSlots, int32_t wantedViews, int inMemory);

// Initialise (1 bit per pixel), allocate and give the fixed or grey palette.
int V_CreateBitmap(BitmapHandle* bitmap, uint32_t structSize, uint32_t request, int32_t width, int32_t height,
                   int32_t order, int32_t viewPerspective);
// The wider form: the depth and palette arguments are not read.
int V_CreateBitmap(BitmapHandle* bitmap, uint32_t structSize, uint32_t request, int32_t width, int32_t height,
                   int32_t bitsPerPixel, int32_t order, const RGBQUAD* palette, int32_t viewPerspective);

// Attaches a copy of a 44-byte record (null detaches): 1, -13, -789, -11 data
// size 0, -1 no memory.
int V_SetBitmapCallbacks(BitmapHandle* bitmap, const BitmapCallbacks* callbacks);
// Copies the handle's record into **out (zeroed with StructSize 44 when none).
int V_GetBitmapCallbacks(const BitmapHandle* bitmap, BitmapCallbacks** out);

// The 256-byte identity paint table (and no 16-bit one): 1, or -1 when the
// global block cannot be had.
int create_paint_lut(BitmapHandle* bitmap);
// Makes an unlocked global block the handle's data, dataOffset bytes into it:
// Allocated, ConventionalMemory and Global set; with keep the handle never
// frees it (Mirror). 1; -13 for a null handle or block, or a block smaller
// than the offset plus the data size; -789.
int attach_global_bitmap_data(BitmapHandle* bitmap, HGLOBAL block, uint32_t dataOffset, int keep);
