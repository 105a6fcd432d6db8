// Owned texts and the wide text holder.
#include "src/kernel/c/krn/common/ownedtext.h"
#include "src/kernel/c/krn/common/textconv.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {
// Makes heap copies of texts for a caller's slot, converting between ANSI and wide forms where
// asked, and grows the wide buffer that path normalising writes into. The copy functions clear the
// slot before the steps that can fail, so a failure leaves null there. An earlier block in the
// slot is overwritten, not freed, so the caller releases it first.
const char kTag[] = "vxclasses_";
}

int ansi_to_wide_copy(wchar_t** holder, const char* text) {
    if (!holder) return KERNEL_ERROR_NULL_HANDLE;
    *holder = nullptr;
    if (!text) return KERNEL_SUCCESS;
    *holder = ansi_to_wide_dup(text);
    return *holder ? KERNEL_SUCCESS : KERNEL_ERROR_NO_MEMORY;
}

int wide_to_ansi_copy(char** holder, const wchar_t* text) {
    if (!holder) return KERNEL_ERROR_NULL_HANDLE;
    *holder = nullptr;
    if (!text) return KERNEL_SUCCESS;
    *holder = wide_to_ansi_dup(text);
    return *holder ? KERNEL_SUCCESS : KERNEL_ERROR_NO_MEMORY;
}

int duplicate_wide_text(wchar_t** slot, const wchar_t* text) {
    if (!slot) return KERNEL_ERROR_NULL_HANDLE;
    *slot = nullptr;
    if (!text || !text[0]) return KERNEL_SUCCESS;
    uint64_t chars = (uint64_t)wcslen(text) + 1;
    // The limit is on bytes: with a two-byte wchar_t the longest text that passes has 1073741822
    // characters and its terminator.
    if (chars * sizeof(wchar_t) > INT_MAX) return KERNEL_ERROR_NO_MEMORY;
    wchar_t* copy = static_cast<wchar_t*>(kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)chars, sizeof(wchar_t), kTag));
    if (!copy) return KERNEL_ERROR_NO_MEMORY;
    memcpy(copy, text, (size_t)chars * sizeof(wchar_t));
    *slot = copy;
    return KERNEL_SUCCESS;
}

int normalize_path_separators(const wchar_t** text, WideStringHolder* holder) {
    if (!text || !*text || !holder || !wcschr(*text, L'/')) return 0;
    uint64_t chars = (uint64_t)wcslen(*text) + 1;
    if (chars * sizeof(wchar_t) > INT_MAX || !holder->reserve((uint32_t)chars)) return KERNEL_ERROR_NO_MEMORY;
    memcpy(holder->text, *text, (size_t)chars * sizeof(wchar_t));
    for (wchar_t* p = holder->text; *p; ++p)
        if (*p == L'/') *p = L'\\';
    *text = holder->text;
    return KERNEL_SUCCESS;
}

int WideStringHolder::reserve(uint32_t characters) {
    uint64_t bytes = (uint64_t)characters * sizeof(wchar_t);
    if (characters == 0 || bytes > INT_MAX) return 0;
    if (text) {
        wchar_t* grown = static_cast<wchar_t*>(kernel_reallocator(KERNEL_MEMORY_HEAP, text, (uint32_t)bytes));
        // A failed growth leaves text and capacity as they were.
        if (!grown) return 0;
        // The part beyond the old capacity needs clearing by hand: growing from 10 to 16
        // characters zeroes characters 10 to 15 and keeps the first ten.
        if (zeroFill && capacity && characters > capacity)
            memset(grown + capacity, 0, (size_t)(characters - capacity) * sizeof(wchar_t));
        text = grown;
    } else {
        text = static_cast<wchar_t*>(kernel_allocator(KERNEL_MEMORY_HEAP, zeroFill, characters, sizeof(wchar_t), kTag));
        if (!text) return 0;
    }
    capacity = characters;
    return 1;
}

void WideStringHolder::release() {
    free(text);
    text = nullptr;
    capacity = 0;
}
