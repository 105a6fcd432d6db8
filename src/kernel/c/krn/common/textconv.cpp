// Text conversion between UTF-8, ANSI and wide text, and the text holders.
#include "src/kernel/c/krn/common/textconv.h"
#include "src/kernel/c/krn/common/kernelsettings.h"
#include "src/kernel/c/krn/common/ownedtext.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {
// Converts text between UTF-8, the ANSI code page and wide characters, into a caller's buffer, a
// new heap copy, or a holder that keeps its buffer for the next call. Copies and holders get their
// memory through GrowBlock, sized from the source length so that one conversion pass is enough.
// The buffer forms for UTF-8 return a length, with 0 for failure, while the ANSI forms return
// kernel statuses. The directory slot functions put an ANSI face on settings held as wide text.
const char kTag[] = "vxclasses_";

// A block of count units of the given size on the run-time heap (not cleared),
// resized when one is held; null when the size does not fit 32 bits or memory fails.
void* GrowBlock(void* block, uint64_t count, uint32_t unit) {
    uint64_t bytes = count * unit;
    // The INT_MAX bound also keeps the callers' later casts of the size to int in range. A refused
    // size leaves a held block untouched.
    if (count == 0 || bytes > INT_MAX) return nullptr;
    if (!block) return kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)count, unit, kTag);
    return kernel_reallocator(KERNEL_MEMORY_HEAP, block, (uint32_t)bytes);
}

// Adds the terminator after a conversion that wrote 1 .. size - 1 units without one.
template <typename T>
int Terminate(T* output, int written, int size) {
    // With size 8 and 5 units written, output[5] becomes the terminator. Nothing is added when the
    // last unit is already 0, or when the text fills the buffer exactly, so a full buffer can come
    // back unterminated.
    if (written >= 1 && written <= size - 1 && output[written - 1] != 0) output[written] = 0;
    return written;
}
}  // namespace

int wide_to_utf8(const wchar_t* text, int count, char* output, int outputBytes) {
    if (!output || outputBytes < 1) return 0;
    if (!text) {
        output[0] = 0;
        return 0;
    }
    // The platform call rejects a count of 0, so the length is measured here. A count of -1 goes
    // through unchanged and makes the call convert the terminator too, which the returned length
    // then includes.
    if (count == 0) count = (int)wcslen(text);
    if (count == 0) {
        output[0] = 0;
        return 0;
    }
    int written = WideCharToMultiByte(CP_UTF8, 0, text, count, output, outputBytes, nullptr, nullptr);
    return Terminate(output, written, outputBytes);
}

int utf8_to_wide(const char* text, int count, wchar_t* output, int outputChars) {
    if (!output || outputChars < 1) return 0;
    if (!text) {
        output[0] = 0;
        return 0;
    }
    if (count == 0) count = (int)strlen(text);
    if (count == 0) {
        output[0] = 0;
        return 0;
    }
    int written = MultiByteToWideChar(CP_UTF8, 0, text, count, output, outputChars);
    return Terminate(output, written, outputChars);
}

int map_conversion_error(DWORD lastError) {
    switch (lastError) {
    case ERROR_INSUFFICIENT_BUFFER:
        return KERNEL_ERROR_BUFFER_TOO_SMALL;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FLAGS:
        return KERNEL_ERROR_INVALID_PARAMETER;
    case ERROR_NO_UNICODE_TRANSLATION:
        return KERNEL_ERROR_NO_TRANSLATION;
    default:
        return KERNEL_FAILURE;
    }
}

int wide_to_ansi(const wchar_t* text, char* output, int outputBytes) {
    if (!text || !output) return KERNEL_ERROR_INVALID_PARAMETER;
    // A size of 0 would ask the platform for the needed size instead of converting.
    if (outputBytes < 1) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    BOOL usedDefault = FALSE;
    // WC_NO_BEST_FIT_CHARS stops the platform from quietly substituting a lookalike, so a
    // character without an exact equivalent sets usedDefault. By then the output already holds the
    // text with default characters in it, although the status reports an error.
    int written = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, output, outputBytes, nullptr, &usedDefault);
    if (written == 0) return map_conversion_error(GetLastError());
    return usedDefault ? KERNEL_ERROR_UNMAPPABLE_CHARACTER : KERNEL_SUCCESS;
}

int ansi_to_wide(const char* text, wchar_t* output, int outputChars) {
    if (!text || !output) return KERNEL_ERROR_INVALID_PARAMETER;
    if (outputChars < 1) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    output[0] = 0;
    int written = MultiByteToWideChar(CP_ACP, 0, text, -1, output, outputChars);
    if (written == 0) return map_conversion_error(GetLastError());
    return KERNEL_SUCCESS;
}

int wide_to_multibyte_crt(const wchar_t* text, char* output, uint32_t outputBytes) {
    if (!text || !output || outputBytes == 0) return 0;
    size_t converted = 0;
    return wcstombs_s(&converted, output, outputBytes, text, outputBytes) == 0 ? 1 : 0;
}

wchar_t* ansi_to_wide_dup(const char* text) {
    if (!text) return nullptr;
    uint64_t length = strlen(text);
    // An ANSI byte yields at most one wide character, so the byte length plus the terminator is
    // enough: "abc" gets 4 characters, 8 bytes.
    wchar_t* copy = static_cast<wchar_t*>(GrowBlock(nullptr, length + 1, sizeof(wchar_t)));
    if (!copy) return nullptr;
    if (ansi_to_wide(text, copy, (int)(length + 1)) != KERNEL_SUCCESS) {
        free(copy);
        return nullptr;
    }
    return copy;
}

namespace {
// The factor is the number of bytes allowed for each wide character. Two characters with factor 2
// get 5 bytes, terminator included. With factor 1 a text that needs double-byte characters can
// outgrow the block; the conversion then fails and the result is null, not a cut text.
char* WideToAnsiDup(const wchar_t* text, uint32_t factor) {
    if (!text) return nullptr;
    uint64_t bytes = (uint64_t)wcslen(text) * factor + 1;
    char* copy = static_cast<char*>(GrowBlock(nullptr, bytes, 1));
    if (!copy) return nullptr;
    if (wide_to_ansi(text, copy, (int)bytes) != KERNEL_SUCCESS) {
        free(copy);
        return nullptr;
    }
    return copy;
}
}  // namespace

char* wide_to_ansi_dup(const wchar_t* text) { return WideToAnsiDup(text, 1); }

char* wide_to_ansi_dup_dbcs(const wchar_t* text) { return WideToAnsiDup(text, 2); }

void free_text_copy(void* copy) {
    if (copy) free(copy);
}

int copy_wide_text(wchar_t* output, const wchar_t* source, uint32_t outputChars) {
    if (!output || outputChars == 0) return 0;
    if (!source) {
        output[0] = 0;
        return 0;
    }
    // The scan stops at outputChars, so a length equal to it means no terminator was found in
    // range and the text must be cut. With outputChars 4, "abc" is copied whole, while "abcd"
    // becomes "abc" and gives 0.
    size_t length = wcsnlen(source, outputChars);
    int whole = length < outputChars;
    if (!whole) length = outputChars - 1;
    memcpy(output, source, length * sizeof(wchar_t));
    output[length] = 0;
    return whole;
}

int set_directory_slot_ansi(uint32_t slot, const char* text) {
    wchar_t* copy = nullptr;
    if (ansi_to_wide_copy(&copy, text) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
    if (!copy) return KERNEL_ERROR_INVALID_PARAMETER;
    int result = set_directory_slot(slot, copy);
    free(copy);
    return result;
}

int get_directory_slot_ansi(uint32_t slot, char* output, uint32_t outputBytes) {
    if (!output || outputBytes == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // The whole slot, so that a text longer than the output is seen as such.
    wchar_t* scratch = static_cast<wchar_t*>(GrowBlock(nullptr, DIRECTORY_SLOT_CHARS, sizeof(wchar_t)));
    if (!scratch) return KERNEL_ERROR_NO_MEMORY;
    if (slot >= (uint32_t)DIRECTORY_SLOT_COUNT) {
        free(scratch);
        return KERNEL_ERROR_INVALID_PARAMETER;
    }
    // Measuring and converting both work on this private copy, so they see the same text. A null
    // slot becomes an empty text.
    copy_wide_text(scratch, get_directory_slots()[slot], DIRECTORY_SLOT_CHARS);
    int status = KERNEL_SUCCESS;
    // Measured first because wide_to_multibyte_crt gives the same 0 for a short buffer and for an
    // unmappable character. The result excludes the terminator: 5 bytes of text need an output of
    // 6.
    size_t needed = wcstombs(nullptr, scratch, 0);
    if (needed == (size_t)-1) status = KERNEL_ERROR_UNMAPPABLE_CHARACTER;
    else if (needed + 1 > outputBytes) status = KERNEL_ERROR_BUFFER_TOO_SMALL;
    else if (!wide_to_multibyte_crt(scratch, output, outputBytes)) status = KERNEL_ERROR_UNMAPPABLE_CHARACTER;
    free(scratch);
    return status;
}

// Utf8TextHolder

Utf8TextHolder::Utf8TextHolder()
    : m_emptyNarrow(0), m_emptyWide(0), m_narrow(nullptr), m_narrowCapacity(0), m_second(nullptr),
      m_secondCapacity(0), m_wide(nullptr), m_wideCapacity(0) {}

Utf8TextHolder::~Utf8TextHolder() { release(); }

// Pointers handed out earlier by to_wide and to_utf8 into these buffers end here. Resetting the
// fields lets the holder be used again, and makes a second release harmless.
void Utf8TextHolder::release() {
    free(m_wide);
    free(m_second);
    free(m_narrow);
    m_wide = nullptr;
    m_second = nullptr;
    m_narrow = nullptr;
    m_wideCapacity = m_secondCapacity = m_narrowCapacity = 0;
}

// The result belongs to the holder: the next call overwrites it and may move it, and release frees
// it. A null text gives null with a success status.
const wchar_t* Utf8TextHolder::to_wide(const char* text, int* status) {
    if (status) *status = KERNEL_SUCCESS;
    if (!text) return nullptr;
    uint64_t length = strlen(text);
    if (!m_wide || m_wideCapacity < length + 1) {
        void* grown = GrowBlock(m_wide, length + 1, sizeof(wchar_t));
        if (!grown) {
            if (status) *status = KERNEL_ERROR_NO_MEMORY;
            // On failure the caller still gets a readable empty text, from a member that needs no
            // allocation. The buffer fields keep their old values.
            m_emptyWide = 0;
            return &m_emptyWide;
        }
        m_wide = static_cast<wchar_t*>(grown);
        m_wideCapacity = (uint32_t)(length + 1);
    }
    m_wide[0] = 0;
    if (length == 0) return m_wide;
    int written = MultiByteToWideChar(CP_UTF8, 0, text, (int)(length + 1), m_wide, (int)m_wideCapacity);
    if (written <= 0) {
        m_wide[0] = 0;
        if (status) *status = KERNEL_FAILURE;
    }
    return m_wide;
}

const char* Utf8TextHolder::to_utf8(const wchar_t* text, int* status) {
    if (status) *status = KERNEL_SUCCESS;
    if (!text) return nullptr;
    // A UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
    // units. One euro sign thus reserves 3 + 1 = 4 bytes.
    uint64_t bytes = (uint64_t)wcslen(text) * 3 + 1;
    if (!m_narrow || m_narrowCapacity < bytes) {
        void* grown = GrowBlock(m_narrow, bytes, 1);
        if (!grown) {
            if (status) *status = KERNEL_ERROR_NO_MEMORY;
            m_emptyNarrow = 0;
            return &m_emptyNarrow;
        }
        m_narrow = static_cast<char*>(grown);
        m_narrowCapacity = (uint32_t)bytes;
    }
    m_narrow[0] = 0;
    if (bytes == 1) return m_narrow;
    int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, m_narrow, (int)m_narrowCapacity, nullptr, nullptr);
    if (written <= 0) {
        m_narrow[0] = 0;
        if (status) *status = KERNEL_ERROR_UNMAPPABLE_CHARACTER;
    }
    return m_narrow;
}

// WideTextBuffer, ByteTextBuffer

wchar_t* WideTextBuffer::reserve(uint32_t characters) {
    // A held block that is large enough is returned as it is, so the capacity never shrinks before
    // release. Growing may move the block, which invalidates pointers from earlier calls.
    if (m_text && m_capacity >= characters) return m_text;
    void* grown = GrowBlock(m_text, characters, sizeof(wchar_t));
    if (!grown) return nullptr;
    m_text = static_cast<wchar_t*>(grown);
    m_capacity = characters;
    return m_text;
}

void WideTextBuffer::release() {
    free(m_text);
    m_text = nullptr;
    m_capacity = 0;
}

char* ByteTextBuffer::reserve(uint32_t bytes) {
    if (m_text && m_capacity >= bytes) return m_text;
    void* grown = GrowBlock(m_text, bytes, 1);
    // Null reports the failure while the earlier block and its capacity stay recorded for release.
    // Asking for 0 bytes with nothing held also ends here.
    if (!grown) return nullptr;
    m_text = static_cast<char*>(grown);
    m_capacity = bytes;
    return m_text;
}

void ByteTextBuffer::release() {
    free(m_text);
    m_text = nullptr;
    m_capacity = 0;
}
