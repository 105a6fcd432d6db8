// The DLL file names that the error texts name. No library names are known to
// this module yet: every id gives an empty name and -16. The DLL loader's name
// composition (library table, "U.DLL" or ".DLL") replaces this file.
#include "src/kernel/c/krn/common/kernelerrors.h"

int compose_error_text_dll_name(int, int, wchar_t* output) {
    if (output) output[0] = 0;
    return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
}
