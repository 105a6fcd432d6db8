// Fills the kernel service table handed to other modules.
#include "src/kernel/c/krn/common/kernelservices.h"
#include "src/kernel/c/krn/common/kernellock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {
// Fills word 4 with a real function, so calling that word is harmless; the four arguments are
// ignored.
void __cdecl NoServiceOperation(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}
}

int fill_kernel_service_table(uintptr_t* table, uint32_t sizeInBytes) {
    if (!table) return -814;
    // Checked before the first write, so a refused table stays untouched.
    if (sizeInBytes != 20 && sizeInBytes != 32) return -789;
    // The typed pointers select the three-word form, because a cast to an integer gives no
    // signature to choose an overload by.
    int(__cdecl * blockFree)(void*, uintptr_t, uintptr_t) = &global_block_free;
    void(__cdecl * heapFree)(void*, uintptr_t, uintptr_t) = &heap_free;
    table[0] = sizeInBytes;
    table[1] = reinterpret_cast<uintptr_t>(&remove_exit_cleanups);
    table[2] = reinterpret_cast<uintptr_t>(blockFree);
    table[3] = reinterpret_cast<uintptr_t>(heapFree);
    table[4] = reinterpret_cast<uintptr_t>(&NoServiceOperation);
    // A 20-byte table ends after word 4.
    if (sizeInBytes == 32) {
        table[5] = reinterpret_cast<uintptr_t>(&get_thread_slot);
        table[6] = reinterpret_cast<uintptr_t>(&set_thread_slot);
        table[7] = reinterpret_cast<uintptr_t>(&free_thread_slot);
    }
    return 1;
}
