// picture: reads a BMP file through the kernel's DIB conversion, applies one
// kernel operation and writes the result as a BMP file.
//
//   picture IN.bmp OUT.bmp copy [HEADER]
//   picture IN.bmp OUT.bmp combine OTHER.bmp WORD [X Y WIDTH HEIGHT SX SY]
//   picture IN.bmp OUT.bmp resize WIDTH HEIGHT [nearest|area|fast|spline]
//
// copy writes the picture again (HEADER 0, 1 or 2: a 40-, 108- or 124-byte
// header). combine combines OTHER (same depth) into the picture with the
// combine operation word (decimal or 0x hex, e.g. 0x7006 for an xor of the
// two), over the whole picture or the rectangle given. resize gives the
// picture a new size (a width or height of 0 keeps the aspect): nearest rows
// (the default; black-and-white pictures by counting), area averaging with
// 12-bit or (fast) 10-bit fractions, or cubic splines. Prints what it did;
// exits 0 on success, 1 with the kernel's status otherwise.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/combine.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/dib.h"
#include "src/kernel/c/krn/common/resampleapi.h"
#include "src/kernel/c/krn/common/resize.h"

namespace {

bool read_file(const wchar_t* path, std::vector<uint8_t>* out) {
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart < 0x7FFFFFFF;
    if (ok) {
        out->resize((size_t)size.QuadPart);
        DWORD got = 0;
        ok = ReadFile(f, out->data(), (DWORD)out->size(), &got, nullptr) && got == out->size();
    }
    CloseHandle(f);
    return ok;
}

bool write_file(const wchar_t* path, const std::vector<uint8_t>& data) {
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(f, data.data(), (DWORD)data.size(), &put, nullptr) && put == data.size();
    CloseHandle(f);
    return ok;
}

// A BMP file's bitmap: 1 or the kernel's status.
int load(const wchar_t* path, BitmapHandle* b) {
    std::vector<uint8_t> file;
    if (!read_file(path, &file)) {
        fwprintf(stderr, L"cannot read %ls\n", path);
        return -7;
    }
    if (file.size() < 14 || file[0] != 'B' || file[1] != 'M') return KERNEL_ERROR_INVALID_DIB;
    return convert_from_dib_bytes(b, sizeof *b, file.data() + 14, file.size() - 14);
}

// Writes the bitmap (handed over) as a BMP file: 1 or 0.
int save(const wchar_t* path, BitmapHandle* b, uint32_t version) {
    HGLOBAL dib = V_ConvertToDIB(b, version);
    if (!dib) return 0;
    const uint8_t* packed = (const uint8_t*)GlobalLock(dib);
    uint32_t header, colors, compression;
    memcpy(&header, packed, 4);
    memcpy(&compression, packed + 16, 4);
    memcpy(&colors, packed + 32, 4);
    const uint32_t masks = compression == BI_BITFIELDS && header == 40 ? 12 : 0;
    uint32_t bits = 14 + header + 4 * colors + masks;
    uint32_t image;
    memcpy(&image, packed + 20, 4);
    const uint32_t dibBytes = bits - 14 + image;
    std::vector<uint8_t> file(14 + (size_t)dibBytes);
    const uint32_t total = 14 + dibBytes;
    file[0] = 'B';
    file[1] = 'M';
    memcpy(&file[2], &total, 4);
    memcpy(&file[10], &bits, 4);
    memcpy(file.data() + 14, packed, dibBytes);
    GlobalUnlock(dib);
    GlobalFree(dib);
    return write_file(path, file) ? 1 : 0;
}

// The picture resized in place by the method named: 1 or the kernel's status.
int resize(BitmapHandle* b, int32_t width, int32_t height, const std::wstring& method) {
    if (fit_size_to_aspect(&width, &height, b->Width, b->Height) != 1) return KERNEL_ERROR_INVALID_PARAMETER;
    if (method == L"nearest") return V_ResizeBitmapInPlace(b, width, height, 0);
    if (method == L"area") return V_ResampleBitmapInPlace(b, width, height, 0);
    if (method == L"fast") return V_ResampleBitmapInPlaceFast(b, width, height, 0);
    if (method == L"spline") return V_ResampleBitmapInterpolatedInPlace(b, width, height, 0);
    return KERNEL_ERROR_INVALID_PARAMETER;
}

int fail(const char* what, int status) {
    fprintf(stderr, "%s: status %d\n", what, status);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: picture IN.bmp OUT.bmp copy [HEADER] | combine OTHER.bmp WORD [X Y W H SX SY] | "
                        "resize W H [nearest|area|fast|spline]\n");
        return 2;
    }
    BitmapHandle picture;
    int status = load(argv[1], &picture);
    if (status != 1) return fail("read", status);
    const std::wstring operation = argv[3];
    uint32_t version = 0;
    if (operation == L"copy") {
        if (argc > 4) version = (uint32_t)wcstoul(argv[4], nullptr, 0);
    } else if (operation == L"combine" && argc >= 6) {
        BitmapHandle other;
        status = load(argv[4], &other);
        if (status != 1) return fail("read", status);
        const uint32_t word = (uint32_t)wcstoul(argv[5], nullptr, 0);
        int32_t r[6] = {0, 0, picture.Width, picture.Height, 0, 0};
        for (int i = 0; i < 6 && 6 + i < argc; ++i) r[i] = (int32_t)wcstol(argv[6 + i], nullptr, 0);
        status = V_CombineBitmaps(&picture, r[0], r[1], r[2], r[3], &other, r[4], r[5], word);
        V_FreeBitmap(&other);
        if (status != 1) return fail("combine", status);
    } else if (operation == L"resize" && argc >= 6) {
        const std::wstring method = argc > 6 ? argv[6] : L"nearest";
        status = resize(&picture, (int32_t)wcstol(argv[4], nullptr, 0), (int32_t)wcstol(argv[5], nullptr, 0), method);
        if (status != 1) return fail("resize", status);
    } else {
        fprintf(stderr, "unknown operation\n");
        return 2;
    }
    printf("%d x %d, %d bits: %ls\n", picture.Width, picture.Height, picture.BitsPerPixel, operation.c_str());
    if (save(argv[2], &picture, version) != 1) return fail("write", 0);
    return 0;
}
