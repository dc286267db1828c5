// The new main.exe of the update package in the Windows test pass: records the folder it was started in,
// as UTF-8, in started.txt there (written beside and then renamed, so a reader never sees half of it).
#include <windows.h>

int main()
{
    wchar_t folder[MAX_PATH] = {};
    if (GetCurrentDirectoryW(MAX_PATH, folder) == 0)
        return 1;
    char text[4 * MAX_PATH] = {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, folder, -1, text, sizeof text, nullptr, nullptr);
    if (size <= 1)
        return 1;
    HANDLE file = CreateFileW(L"started.txt.part", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text, static_cast<DWORD>(size - 1), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != static_cast<DWORD>(size - 1))
        return 1;
    return MoveFileExW(L"started.txt.part", L"started.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
