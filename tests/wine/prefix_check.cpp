// Checks that the Wine prefix of the Windows test pass looks like a Chinese Windows 10 at 100 % scale, as
// the users' machines are: ANSI and OEM code pages 936, 96 dpi, and the fonts that the window's layout
// depends on (the frame's fonts, the dialog fonts, the CJK families) resolving to installed fonts rather
// than to whatever GDI falls back to. Prints each finding; exits 1 when one differs.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

int failures = 0;

void expect(bool ok, const char *what, long found)
{
    std::printf("%s %s (%ld)\n", ok ? "ok  " : "FAIL", what, found);
    if (!ok)
        ++failures;
}

int CALLBACK countFamily(const LOGFONTW *, const TEXTMETRICW *, DWORD, LPARAM count)
{
    ++*reinterpret_cast<long *>(count);
    return 1;
}

// Faces GDI enumerates for a family name: none when the family is neither installed nor substituted by an
// installed one.
long faces(HDC dc, const wchar_t *family)
{
    LOGFONTW want = {};
    want.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(want.lfFaceName, family, LF_FACESIZE - 1);
    long count = 0;
    EnumFontFamiliesExW(dc, &want, countFamily, reinterpret_cast<LPARAM>(&count), 0);
    return count;
}

} // namespace

int main()
{
    expect(GetACP() == 936, "ANSI code page 936", static_cast<long>(GetACP()));
    expect(GetOEMCP() == 936, "OEM code page 936", static_cast<long>(GetOEMCP()));
    HDC dc = GetDC(nullptr);
    expect(GetDeviceCaps(dc, LOGPIXELSY) == 96, "96 dpi", GetDeviceCaps(dc, LOGPIXELSY));

    // Qt takes the menu bar's font from the frame's metrics, and the default font from DEFAULT_GUI_FONT.
    NONCLIENTMETRICSW frame = {};
    frame.cbSize = sizeof frame;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof frame, &frame, 0);
    expect(frame.lfMenuFont.lfHeight == -12, "menu font of 9 pt", frame.lfMenuFont.lfHeight);
    expect(faces(dc, frame.lfMenuFont.lfFaceName) > 0, "menu font installed",
           faces(dc, frame.lfMenuFont.lfFaceName));
    expect(faces(dc, frame.lfMessageFont.lfFaceName) > 0, "message font installed",
           faces(dc, frame.lfMessageFont.lfFaceName));
    LOGFONTW gui = {};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
    expect(gui.lfHeight == -12, "default GUI font of 9 pt", gui.lfHeight);

    const wchar_t *families[] = {
        L"MS Shell Dlg", L"MS Shell Dlg 2", L"Tahoma", L"Marlett",         L"SimSun",
        L"宋体",         L"NSimSun",        L"SimHei", L"Microsoft YaHei", L"Microsoft YaHei UI",
        L"微软雅黑"};
    for (const wchar_t *family : families) {
        // The console gets UTF-8, whatever the code page.
        char name[64] = {};
        WideCharToMultiByte(CP_UTF8, 0, family, -1, name, sizeof name, nullptr, nullptr);
        char what[128];
        std::snprintf(what, sizeof what, "font family \"%s\" installed", name);
        expect(faces(dc, family) > 0, what, faces(dc, family));
    }
    ReleaseDC(nullptr, dc);
    return failures == 0 ? 0 : 1;
}
