// The kernel's version record: which build of the imaging kernel a caller talks
// to (its banner text and the build date and time).
#pragma once
#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 4)
struct KernelVersionInfo {
    uint32_t StructSize;  // 112 on return
    char Banner[60];      // narrow (current code page) banner, zero-terminated, rest zero
    uint32_t Reserved1;
    uint32_t Reserved2;  // 0
    uint32_t Reserved3;  // 0
    char BuildDate[16];  // "Feb 20 2024" (day space-padded below 10), zero-terminated
    char BuildTime[16];  // "10:23:12", zero-terminated
    uint32_t Reserved4;
};
#pragma pack(pop)
static_assert(sizeof(KernelVersionInfo) == 112, "the version record is 112 bytes");
static_assert(offsetof(KernelVersionInfo, BuildDate) == 76, "date after the three reserved words");

const uint32_t KERNEL_VERSION_INFO_SIZE = 112;

// Clears and fills the whole record (StructSize need not be set on entry): 1, or
// -13 for a null record.
int V_GetVersionInfo(KernelVersionInfo* info);
