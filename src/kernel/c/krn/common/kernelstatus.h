// The kernel's status codes: every kernel function gives one of these as an int.
// 1 is success, 0 "did not succeed", 2 to 8 successes with a note, negative values
// are errors (their texts are kept by the error-text lookup).
#pragma once

typedef int KernelErrorCode;

const KernelErrorCode KERNEL_SUCCESS_QUIT = 2;
const KernelErrorCode KERNEL_SUCCESS = 1;
const KernelErrorCode KERNEL_FAILURE = 0;
const KernelErrorCode KERNEL_ERROR_NO_MEMORY = -1;
const KernelErrorCode KERNEL_ERROR_FILE_SEEK = -4;
const KernelErrorCode KERNEL_ERROR_FILE_WRITE = -5;
const KernelErrorCode KERNEL_ERROR_FILE_READ = -7;
const KernelErrorCode KERNEL_ERROR_INVALID_FILENAME = -8;
const KernelErrorCode KERNEL_ERROR_INVALID_FORMAT = -9;
const KernelErrorCode KERNEL_ERROR_FILE_NOT_FOUND = -10;
const KernelErrorCode KERNEL_ERROR_INVALID_PARAMETER = -13;
const KernelErrorCode KERNEL_ERROR_BAD_OPERATION = -16;        // feature not supported
const KernelErrorCode KERNEL_ERROR_FEATURE_NOT_SUPPORTED = -16;
const KernelErrorCode KERNEL_ERROR_INTERNAL = -30;
const KernelErrorCode KERNEL_ERROR_USER_ABORT = -100;
const KernelErrorCode KERNEL_ERROR_INVALID_HANDLE = -261;
const KernelErrorCode KERNEL_ERROR_BUFFER_TOO_SMALL = -290;
const KernelErrorCode KERNEL_ERROR_DISK_FULL = -295;
const KernelErrorCode KERNEL_ERROR_STRUCTURE_SIZE = -789;
const KernelErrorCode KERNEL_ERROR_NULL_HANDLE = -814;         // a NULL pointer was passed
const KernelErrorCode KERNEL_ERROR_NO_TRANSLATION = -1488;
const KernelErrorCode KERNEL_ERROR_ACCESS_DENIED = -1846;
const KernelErrorCode KERNEL_ERROR_FILE_DELETE = -1847;
const KernelErrorCode KERNEL_ERROR_NAME_REGISTERED = -1850;
const KernelErrorCode KERNEL_ERROR_UNMAPPABLE_CHARACTER = -1851;
const KernelErrorCode KERNEL_ERROR_INVALID_FILE_HANDLE = -1852;
const KernelErrorCode KERNEL_ERROR_ALLOCATION_LIMIT = -1905;
