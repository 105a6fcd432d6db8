// The kernel's status codes and their texts.
//
// Every kernel function reports its outcome as one signed 32-bit code:
//   1           success
//   0           the operation did not succeed, or a predicate is false
//   2 to 8      successes that carry a note for the caller
//   100 to 104  the ways a dialog can end successfully
//   negative    errors (-1 to -1946 have texts)
// The code space is shared by the whole product family, so the text table holds
// many codes that the kernel never returns itself. A code without a text of its
// own reads "Internal or Unrecognized Error!".
#pragma once
#include "src/kernel/c/krn/common/kernelstatus.h"
#include <stdint.h>
#include <wchar.h>


// The named codes are in kernelstatus.h.

// The range of codes that the text table covers.
const KernelErrorCode KERNEL_ERROR_TEXT_LOWEST = -1946;
const KernelErrorCode KERNEL_ERROR_TEXT_HIGHEST = 104;
// Every text fits a buffer of this many wide characters with its terminator.
const uint32_t KERNEL_ERROR_TEXT_MAX = 1024;

// Writes the code's text, terminated, into the buffer and gives 1. A null
// buffer gives -13 and a buffer too small for the whole text -290 (the buffer
// then holds an empty text when it has room for one): a text is never cut.
int error_text_lookup(KernelErrorCode code, wchar_t* buffer, uint32_t bufferSize);

// The DLL file name of a sibling library (library id, filter id -1 for none) as
// the DLL loader composes it, into 512 wide characters; 1, or -16 when the id
// names no library (the output is then empty). The error texts that name a
// library take its file name from here (dllloader.cpp).
int compose_error_text_dll_name(int libraryId, int filterId, wchar_t* output);
