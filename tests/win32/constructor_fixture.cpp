// A DLL that needs code run at load to set a variable, linked as the plug-ins
// are: without a runtime, nothing runs it, and the DLL check must refuse it.
#include <windows.h>

extern "C" BOOL WINAPI libraryEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

const DWORD loadedAt = GetTickCount();

extern "C" __declspec(dllexport) DWORD loadTime() { return loadedAt; }
