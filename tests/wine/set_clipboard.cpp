// Puts its one argument on the Windows clipboard as text, for the Windows test pass to paste (Ctrl+V) into
// the program's fields: under Wine, xdotool cannot type characters that the keyboard map lacks.
#include <windows.h>

#include <shellapi.h> // after windows.h, which it needs

#include <cstring>
#include <cwchar>

int main()
{
    int count = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count != 2)
        return 2;
    const size_t bytes = (wcslen(args[1]) + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory)
        return 1;
    std::memcpy(GlobalLock(memory), args[1], bytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(nullptr))
        return 1;
    EmptyClipboard();
    const bool ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    return ok ? 0 : 1;
}
