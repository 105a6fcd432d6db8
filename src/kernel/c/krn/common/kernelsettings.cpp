// The kernel's process-wide settings.
#include "src/kernel/c/krn/common/kernelsettings.h"
#include <string.h>
#include <wchar.h>

namespace {
// Static storage starts as zeros, so a slot reads as an empty text until it is set.
wchar_t g_directorySlots[DIRECTORY_SLOT_COUNT][DIRECTORY_SLOT_CHARS];

// 64-bit words read and written without a lock: atomic so that they cannot tear.
int64_t g_memoryThreshold = 0;
// Stays 0 until init_memory_threshold_defaults runs; before that, setting -1 stores 0, which means
// no threshold.
int64_t g_memoryThresholdDefault = 0;
int64_t g_memoryThresholdUpper = 0;

GlobalLimits g_globalLimits = { GLOBAL_LIMITS_SIZE, 0, 96, 8.5, 11.0, 1 };

uint32_t g_optionBlock[OPTION_BLOCK_SIZE / 4];
// Set by set_option_block and init_option_block, so that a later init_option_block cannot clear a
// stored block.
int g_optionBlockSet = 0;

int64_t Load64(const int64_t* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
void Store64(int64_t* p, int64_t v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }
}  // namespace

int set_directory_slot(uint32_t slot, const wchar_t* text) {
    if (slot >= (uint32_t)DIRECTORY_SLOT_COUNT || !text) return KERNEL_ERROR_INVALID_PARAMETER;
    // The scan stops at 264 characters, so a longer text counts as 264 and is refused below.
    size_t length = wcsnlen(text, DIRECTORY_SLOT_CHARS);
    // An empty text counts as separated and stays empty instead of becoming a lone backslash.
    // Otherwise the backslash takes room: 262 characters without one still fit (263 plus the
    // terminator), 263 do not.
    bool separator = length == 0 || text[length - 1] == L'\\' || text[length - 1] == L'/';
    // Refused rather than cut: a cut directory or one without its separator names
    // a different place.
    if (length + (separator ? 0 : 1) > (size_t)DIRECTORY_SLOT_CHARS - 1) return KERNEL_ERROR_INVALID_PARAMETER;
    wchar_t* target = g_directorySlots[slot];
    memcpy(target, text, length * sizeof(wchar_t));
    if (!separator) target[length++] = L'\\';
    target[length] = 0;
    return KERNEL_SUCCESS;
}

int get_directory_slot(uint32_t slot, wchar_t* buffer, uint32_t bufferChars) {
    if (!buffer || slot >= (uint32_t)DIRECTORY_SLOT_COUNT) return KERNEL_ERROR_INVALID_PARAMETER;
    const wchar_t* text = g_directorySlots[slot];
    size_t length = wcslen(text);
    if (length + 1 > bufferChars) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    memcpy(buffer, text, (length + 1) * sizeof(wchar_t));
    return KERNEL_SUCCESS;
}

// Gives the live array, not a copy, so later set_directory_slot calls show through the pointer.
DirectorySlotText* get_directory_slots() { return g_directorySlots; }

int get_memory_threshold(MemoryThresholdSetting* setting, uint32_t size) {
    // The size is tested first, so a null setting with a wrong size gives -789, not -13.
    if (size != MEMORY_THRESHOLD_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!setting) return KERNEL_ERROR_INVALID_PARAMETER;
    setting->size = MEMORY_THRESHOLD_SIZE;
    setting->value = Load64(&g_memoryThreshold);
    return KERNEL_SUCCESS;
}

int set_memory_threshold(const MemoryThresholdSetting* setting) {
    if (!setting) {
        Store64(&g_memoryThreshold, 0);
        return KERNEL_SUCCESS;
    }
    if (setting->size != MEMORY_THRESHOLD_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    int64_t value = setting->value;
    if (value >= 0) {
        Store64(&g_memoryThreshold, value);
    } else if (value == -1) {
        // -1 is replaced by the default at this moment; the stored threshold itself is never
        // negative.
        Store64(&g_memoryThreshold, Load64(&g_memoryThresholdDefault));
    } else {
        return KERNEL_ERROR_INVALID_PARAMETER;
    }
    return KERNEL_SUCCESS;
}

int64_t get_memory_threshold_value(int which) {
    // Every other value of which gives the current threshold.
    if (which == -2) return Load64(&g_memoryThresholdUpper);
    return Load64(&g_memoryThreshold);
}

// Leaves the current threshold alone: the default takes effect only when set_memory_threshold is
// given -1.
void init_memory_threshold_defaults() {
    Store64(&g_memoryThresholdDefault, MEMORY_THRESHOLD_DEFAULT);
    Store64(&g_memoryThresholdUpper, MEMORY_THRESHOLD_UPPER);
}

int get_global_limits(GlobalLimits* limits, uint32_t size) {
    if (!limits) return KERNEL_ERROR_NULL_HANDLE;
    // The size comes from the argument; the caller's size word is not read and gets overwritten
    // with the block.
    if (size != GLOBAL_LIMITS_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    memcpy(limits, &g_globalLimits, sizeof(GlobalLimits));
    return KERNEL_SUCCESS;
}

int set_global_limits(const GlobalLimits* limits) {
    if (!limits) return KERNEL_ERROR_NULL_HANDLE;
    if (limits->size != GLOBAL_LIMITS_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (limits->unit == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // The size word was checked above, so the whole-block copy keeps the stored size at 32.
    memcpy(&g_globalLimits, limits, sizeof(GlobalLimits));
    return KERNEL_SUCCESS;
}

int get_option_block(void* buffer) {
    if (!buffer) return KERNEL_ERROR_INVALID_PARAMETER;
    // The first word decides, not g_optionBlockSet: a block stored with 0 there still gives -30.
    if (g_optionBlock[0] == 0) return KERNEL_ERROR_INTERNAL;
    memcpy(buffer, g_optionBlock, OPTION_BLOCK_SIZE);
    return KERNEL_SUCCESS;
}

int set_option_block(const void* block) {
    if (!block) return KERNEL_ERROR_INVALID_PARAMETER;
    // Always reads 84 bytes, so the caller's block must be at least that long.
    memcpy(g_optionBlock, block, OPTION_BLOCK_SIZE);
    g_optionBlockSet = 1;
    return KERNEL_SUCCESS;
}

void init_option_block() {
    // Clears only when no block was stored before, so either call order keeps the application's
    // block.
    if (!g_optionBlockSet) memset(g_optionBlock, 0, OPTION_BLOCK_SIZE);
    g_optionBlockSet = 1;
}
