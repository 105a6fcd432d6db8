// The kernel's version record.
#include "src/kernel/c/krn/common/version.h"
#include <windows.h>
#include <string.h>
#include "src/kernel/c/krn/common/kernelstatus.h"

namespace {
const wchar_t kBanner[] = L"VORN Imaging Kernel 1.0";
static_assert(sizeof kBanner / sizeof kBanner[0] < 60, "the banner fits its field with its terminator");
}  // namespace

int V_GetVersionInfo(KernelVersionInfo* info) {
    if (!info) return KERNEL_ERROR_INVALID_PARAMETER;
    memset(info, 0, sizeof *info);
    info->StructSize = KERNEL_VERSION_INFO_SIZE;
    // One byte is kept back so the field stays terminated whatever the code page makes of the text.
    WideCharToMultiByte(CP_ACP, 0, kBanner, -1, info->Banner, sizeof info->Banner - 1, nullptr, nullptr);
    info->Banner[sizeof info->Banner - 1] = 0;
    static_assert(sizeof __DATE__ <= sizeof info->BuildDate && sizeof __TIME__ <= sizeof info->BuildTime,
                  "the build stamps fit their fields");
    memcpy(info->BuildDate, __DATE__, sizeof __DATE__);
    memcpy(info->BuildTime, __TIME__, sizeof __TIME__);
    return KERNEL_SUCCESS;
}
