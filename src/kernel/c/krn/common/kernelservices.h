// The kernel service table: a caller-owned array of 32-bit words through which
// the kernel hands a few of its services to other modules of the family.
//
//   word 0  the table's size in bytes, 20 or 32
//   word 1  remove_exit_cleanups
//   word 2  global_block_free (three-word form)
//   word 3  heap_free (three-word form)
//   word 4  an operation of four words that does nothing
//   word 5  get_thread_slot     } only in the 32-byte table
//   word 6  set_thread_slot     }
//   word 7  free_thread_slot    }
#pragma once
#include <stdint.h>

// The per-thread slot operations of the thread block.
uintptr_t get_thread_slot(int index);
int set_thread_slot(int index, uintptr_t value);
int free_thread_slot(int index);

// Fills the table; 1, -814 for a null table, -789 when the size is neither 20
// nor 32. A 20-byte table's words past the fifth are not touched.
int fill_kernel_service_table(uintptr_t* table, uint32_t sizeInBytes);
