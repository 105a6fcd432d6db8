// Identifiers and codes of the framework's video formats: the grey video
// subtype and format, and the FOURCC codes the format utilities test.
#pragma once
#include <windows.h>

// Little-endian four-character code as it appears in biCompression and in the
// first four bytes of a FOURCC media subtype.
constexpr DWORD VideoFourCC(char a, char b, char c, char d) {
    return (DWORD)(BYTE)a | ((DWORD)(BYTE)b << 8) | ((DWORD)(BYTE)c << 16) | ((DWORD)(BYTE)d << 24);
}

constexpr DWORD FOURCC_VGRY = VideoFourCC('V', 'G', 'R', 'Y');
constexpr DWORD FOURCC_YUY2 = VideoFourCC('Y', 'U', 'Y', '2');
constexpr DWORD FOURCC_UYVY = VideoFourCC('U', 'Y', 'V', 'Y');
constexpr DWORD FOURCC_YV12 = VideoFourCC('Y', 'V', '1', '2');
constexpr DWORD FOURCC_I420 = VideoFourCC('I', '4', '2', '0');
constexpr DWORD FOURCC_NV12 = VideoFourCC('N', 'V', '1', '2');

// The framework's grey video subtype: the FOURCC subtype of 'VGRY'.
// {59524756-0000-0010-8000-00AA00389B71}
static const GUID MEDIASUBTYPE_VGRY = { 0x59524756, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
// The grey format: a VIDEOINFOHEADER whose bitmap header may carry an extension, then its palette.
// {48799704-2735-4BE6-A0CE-DDC62C25A4F2}
static const GUID FORMAT_VGRYVideoInfo = { 0x48799704, 0x2735, 0x4BE6, { 0xA0, 0xCE, 0xDD, 0xC6, 0x2C, 0x25, 0xA4, 0xF2 } };
