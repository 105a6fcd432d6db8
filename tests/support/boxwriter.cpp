/*
 * Writes the builder's whole buffer to a file, replacing any existing one, and reports success
 * only if every byte was written.
 */
#include "support/boxwriter.h"
#include <windows.h>

bool BoxWriter::Save(const std::wstring& path) const {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, m_buf.data(), (DWORD)m_buf.size(), &written, nullptr);
    CloseHandle(h);
    return ok && written == m_buf.size();
}
