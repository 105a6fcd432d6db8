// GUID from a four-character code: the code in the first four bytes of the
// {XXXXXXXX-0000-0010-8000-00AA00389B71} template.
#pragma once
#include <windows.h>

class FOURCCMap : public GUID {
public:
    FOURCCMap() { Set(0); }
    explicit FOURCCMap(DWORD fourcc) { Set(fourcc); }
    explicit FOURCCMap(const GUID* guid) { *static_cast<GUID*>(this) = *guid; }
    DWORD GetFOURCC() const { return Data1; }
    void SetFOURCC(DWORD fourcc) { Set(fourcc); }
    void SetFOURCC(const GUID* guid) { *static_cast<GUID*>(this) = *guid; }
private:
    void Set(DWORD fourcc) {
        Data1 = fourcc; Data2 = 0x0000; Data3 = 0x0010;
        static const BYTE tail[8] = { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        for (int i = 0; i < 8; ++i) Data4[i] = tail[i];
    }
};
