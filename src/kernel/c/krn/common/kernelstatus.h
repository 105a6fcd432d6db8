// The kernel's status codes: every kernel function gives one of these as an int.
// 1 is success, 0 "did not succeed", negative values are errors (their texts are
// kept by the error-text lookup).
#pragma once

const int KERNEL_SUCCESS = 1;
const int KERNEL_FAILURE = 0;

const int KERNEL_ERROR_NO_MEMORY = -1;
const int KERNEL_ERROR_INVALID_PARAMETER = -13;
const int KERNEL_ERROR_BAD_OPERATION = -16;        // feature not supported
const int KERNEL_ERROR_INTERNAL = -30;
const int KERNEL_ERROR_BUFFER_TOO_SMALL = -290;
const int KERNEL_ERROR_STRUCTURE_SIZE = -789;
const int KERNEL_ERROR_NULL_HANDLE = -814;         // a NULL pointer was passed
const int KERNEL_ERROR_NO_TRANSLATION = -1488;
const int KERNEL_ERROR_UNMAPPABLE_CHARACTER = -1851;
const int KERNEL_ERROR_ALLOCATION_LIMIT = -1905;
