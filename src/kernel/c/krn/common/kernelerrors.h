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
#include <stdint.h>
#include <wchar.h>

typedef int KernelErrorCode;

// The codes that the runtime services return themselves.
const KernelErrorCode KERNEL_SUCCESS = 1;
const KernelErrorCode KERNEL_FAILURE = 0;
const KernelErrorCode KERNEL_SUCCESS_QUIT = 2;
const KernelErrorCode KERNEL_ERROR_NO_MEMORY = -1;
const KernelErrorCode KERNEL_ERROR_FILE_SEEK = -4;
const KernelErrorCode KERNEL_ERROR_FILE_WRITE = -5;
const KernelErrorCode KERNEL_ERROR_FILE_READ = -7;
const KernelErrorCode KERNEL_ERROR_INVALID_FILENAME = -8;
const KernelErrorCode KERNEL_ERROR_INVALID_FORMAT = -9;
const KernelErrorCode KERNEL_ERROR_FILE_NOT_FOUND = -10;
const KernelErrorCode KERNEL_ERROR_INVALID_PARAMETER = -13;
const KernelErrorCode KERNEL_ERROR_BAD_OPERATION = -16;  // feature not supported
const KernelErrorCode KERNEL_ERROR_FEATURE_NOT_SUPPORTED = -16;
const KernelErrorCode KERNEL_ERROR_INTERNAL = -30;
const KernelErrorCode KERNEL_ERROR_USER_ABORT = -100;
const KernelErrorCode KERNEL_ERROR_INVALID_HANDLE = -261;
const KernelErrorCode KERNEL_ERROR_BUFFER_TOO_SMALL = -290;
const KernelErrorCode KERNEL_ERROR_DISK_FULL = -295;
const KernelErrorCode KERNEL_ERROR_STRUCTURE_SIZE = -789;
const KernelErrorCode KERNEL_ERROR_NULL_HANDLE = -814;  // a null pointer was passed
const KernelErrorCode KERNEL_ERROR_ACCESS_DENIED = -1846;
const KernelErrorCode KERNEL_ERROR_FILE_DELETE = -1847;
const KernelErrorCode KERNEL_ERROR_NAME_REGISTERED = -1850;
const KernelErrorCode KERNEL_ERROR_INVALID_FILE_HANDLE = -1852;
const KernelErrorCode KERNEL_ERROR_ALLOCATION_LIMIT = -1905;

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
// library take its file name from here. Defined in errortextdllname.cpp, which
// knows no library names yet and gives -16 for every id: the DLL loader's name
// composition takes its place.
int compose_error_text_dll_name(int libraryId, int filterId, wchar_t* output);
