// A small library standing in for a sibling of the family: the loader tests copy
// it under composed file names and bind its functions by name.
#include <windows.h>
#include <stdint.h>

static int g_fontCount = 0;

extern "C" {
__declspec(dllexport) int TestAdd(int a, int b) { return a + b; }
// Exists only with the "A" suffix: a loader asked for "TestName" binds this one.
__declspec(dllexport) int TestNameA() { return 65; }
__declspec(dllexport) int TestName2W() { return 87; }
__declspec(dllexport) int TestVersionMajor() { return VORN_TEST_MAJOR; }

// The drawing library's user-font functions.
__declspec(dllexport) int VXAddUserFont(const wchar_t* fileName) {
    if (!fileName) return -13;
    return ++g_fontCount + (int)lstrlenW(fileName) * 100;
}
__declspec(dllexport) int VXAddUserFontMemory(const void*, uint32_t size) { return ++g_fontCount + (int)size * 100; }
#ifndef VORN_TEST_PARTIAL  // the partial build lacks one function of each library
__declspec(dllexport) int VXClearUserFonts() {
    g_fontCount = 0;
    return 1;
}
#endif

// The engine library's functions.
__declspec(dllexport) int VXCreateEngine(const wchar_t* fileName, void** engine) {
    if (!engine) return -13;
    *engine = (void*)(uintptr_t)lstrlenW(fileName ? fileName : L"");
    return 1;
}
__declspec(dllexport) int VXCreateEngineMemory(const void*, uint32_t size, void** engine) {
    if (!engine) return -13;
    *engine = (void*)(uintptr_t)size;
    return 1;
}
#ifndef VORN_TEST_PARTIAL
__declspec(dllexport) int VXDestroyEngine(void* engine) { return engine ? 1 : -13; }
#endif
}
