// The kernel's process-wide settings: four directory slots, the memory threshold
// of bitmap storage, the page-size limits block and an option block that the
// kernel only stores. They have no lock: the application sets them before use.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/kernelstatus.h"

const int DIRECTORY_SLOT_COUNT = 4;
const int DIRECTORY_SLOT_CHARS = 264;  // terminator included

#pragma pack(push, 4)
// {12, value}: the value directly follows the size word.
struct MemoryThresholdSetting {
    uint32_t size;
    int64_t value;  // 0: no threshold
};
// {32, 0, 96, 8.5, 11.0, 1} at load; the floats are not 8-byte aligned.
struct GlobalLimits {
    uint32_t size;
    uint32_t reserved;
    int32_t resolutionThreshold;
    double pageWidth;
    double pageHeight;
    uint32_t unit;  // 1 inches, 2 millimetres, 0 off
};
#pragma pack(pop)
static_assert(sizeof(MemoryThresholdSetting) == 12, "packed threshold record");
static_assert(sizeof(GlobalLimits) == 32, "packed limits block");

const uint32_t MEMORY_THRESHOLD_SIZE = 12;
const uint32_t GLOBAL_LIMITS_SIZE = 32;
const uint32_t OPTION_BLOCK_SIZE = 84;
const int64_t MEMORY_THRESHOLD_DEFAULT = 43199488;
const int64_t MEMORY_THRESHOLD_UPPER = 1536000000;

// Directory slot 0 is where the DLL loader finds the family's libraries.
// A non-empty text without a trailing '\' or '/' gets a '\' appended. 1; -13 for
// a slot above 3, a null text or a text that does not fit with its separator.
int set_directory_slot(uint32_t slot, const wchar_t* text);
// 1; -13 for a null buffer or a slot above 3; -290 when the text and its
// terminator do not fit in bufferChars (nothing written).
int get_directory_slot(uint32_t slot, wchar_t* buffer, uint32_t bufferChars);
typedef wchar_t DirectorySlotText[DIRECTORY_SLOT_CHARS];
DirectorySlotText* get_directory_slots();

int get_memory_threshold(MemoryThresholdSetting* setting, uint32_t size);
// Null clears it; a value of -1 stores the default; other negatives give -13.
int set_memory_threshold(const MemoryThresholdSetting* setting);
// The current value; with which == -2 the fixed upper value.
int64_t get_memory_threshold_value(int which);
void init_memory_threshold_defaults();

int get_global_limits(GlobalLimits* limits, uint32_t size);
int set_global_limits(const GlobalLimits* limits);

int get_option_block(void* buffer);        // 1; -13 null; -30 while its first word is 0
int set_option_block(const void* block);   // 1; -13 null
void init_option_block();
