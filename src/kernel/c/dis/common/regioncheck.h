// The invariants of a finished region record, checked in one place: by tests
// after every operation, and by any code that wants to vet a record it is given.
#pragma once
#include <stddef.h>
#include "src/kernel/c/dis/common/region.h"

// 1 when the record keeps every invariant of region.h, else 0 with a description
// of the first violation in message (size bytes; message may be null). With
// tightBounds 0 the bounds need only contain the runs (records that keep a box
// of their own as bounds); the row table must then still cover them.
int region_check_invariants(const BitmapRegion* region, int tightBounds, char* message, size_t size);
