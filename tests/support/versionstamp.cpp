/*
 * Builds a minimal version resource in memory and writes it into a copy of a module, leaving the
 * source file as it was.
 */
#include "support/versionstamp.h"

namespace versionstamp {

std::vector<BYTE> Block(DWORD ms, DWORD ls) {
    std::vector<BYTE> b;
    auto u16 = [&](WORD v) {
        b.push_back((BYTE)v);
        b.push_back((BYTE)(v >> 8));
    };
    u16(0);  // total length, patched below
    u16(sizeof(VS_FIXEDFILEINFO));
    u16(0);  // binary
    for (const wchar_t* p = L"VS_VERSION_INFO"; *p; ++p) u16(*p);
    // The terminator brings the header to 38 bytes; two padding bytes then align the fixed
    // information at offset 40.
    u16(0);
    while (b.size() % 4) b.push_back(0);
    VS_FIXEDFILEINFO info = {};
    info.dwSignature = 0xFEEF04BD;
    info.dwStrucVersion = 0x00010000;
    info.dwFileVersionMS = info.dwProductVersionMS = ms;
    info.dwFileVersionLS = info.dwProductVersionLS = ls;
    info.dwFileOS = VOS_NT_WINDOWS32;
    info.dwFileType = VFT_DLL;
    const BYTE* raw = reinterpret_cast<const BYTE*>(&info);
    b.insert(b.end(), raw, raw + sizeof info);
    // 40 header bytes and 52 of fixed information make 92, stored low byte first as 0x5C, 0x00.
    b[0] = (BYTE)b.size();
    b[1] = (BYTE)(b.size() >> 8);
    return b;
}

bool CopyWithVersion(const std::wstring& source, const std::wstring& target, DWORD ms, DWORD ls) {
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) return false;
    // TRUE discards all resources the copy inherited, so only the new version block is written
    // back.
    HANDLE update = BeginUpdateResourceW(target.c_str(), TRUE);
    if (!update) return false;
    std::vector<BYTE> block = Block(ms, ls);
    if (!UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                         block.data(), (DWORD)block.size())) {
        // TRUE here abandons the pending update; the plain copy stays on disk.
        EndUpdateResourceW(update, TRUE);
        return false;
    }
    return EndUpdateResourceW(update, FALSE) != FALSE;
}

}  // namespace versionstamp
