// Copies of a module stamped with a chosen file version, for version checks.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace versionstamp {
// A version resource block holding only the fixed file information.
std::vector<BYTE> Block(DWORD ms, DWORD ls);
// Copies source to target and replaces its version resource; false on failure.
bool CopyWithVersion(const std::wstring& source, const std::wstring& target, DWORD ms, DWORD ls);
}  // namespace versionstamp
