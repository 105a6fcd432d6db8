// Placeholders until the region record is built: no bitmap has a region yet.
#include "src/kernel/c/dis/common/region.h"

int free_region_record(BitmapRegion* region) { return region ? 1 : -13; }

int clone_region(BitmapRegion** out, const BitmapRegion* region) {
    if (out) *out = nullptr;
    return region ? -1 : 1;
}

int copy_bitmap_region(BitmapHandle* destination, const BitmapHandle* source, int32_t, int32_t) {
    if (!source) return -13;
    if (destination) destination->pRegion = nullptr;
    return source->pRegion ? -1 : 1;
}
