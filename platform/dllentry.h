// Module entry of the base classes: what a filter module's DllMain hands every
// call to, and the module handle it keeps.
#pragma once
#include <windows.h>

// The module's instance handle, set at process attach.
extern HINSTANCE g_hInst;

// Process attach: turns thread attach/detach calls off, keeps the module handle
// and runs every class-factory template's initialisation routine (loading TRUE);
// process detach runs them again with loading FALSE. Always TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);
