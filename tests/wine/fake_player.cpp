// A stand-in for the outside player in the Windows test programs: writes the number of its arguments and a
// line feed to the file named by SONVIRE_FAKE_PLAYER_MARKER (beside, then renamed, so a reader never sees
// half of it). Plain Win32, so it needs no DLL beside it.
#include <windows.h>

#include <cstdio>

int main(int argc, char **)
{
    wchar_t marker[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"SONVIRE_FAKE_PLAYER_MARKER", marker, MAX_PATH - 8);
    if (length == 0 || length >= MAX_PATH - 8)
        return 1;
    wchar_t part[MAX_PATH] = {};
    lstrcpyW(part, marker);
    lstrcatW(part, L".part");
    char text[16] = {};
    const int size = std::snprintf(text, sizeof text, "%d\n", argc - 1);
    HANDLE file = CreateFileW(part, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != static_cast<DWORD>(size))
        return 1;
    return MoveFileExW(part, marker, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
