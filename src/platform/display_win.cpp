// The display on Windows: the system's dialog font, through Win32.
#include "platform/display.h"

#include <windows.h>

namespace platform::display {

std::optional<DialogFont> dialogFont()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return std::nullopt;
    const LOGFONTW &font = metrics.lfMessageFont;
    // The height is in pixels of the system's dpi; a negative one is the em size, a positive one the cell's.
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    const QString family = QString::fromWCharArray(font.lfFaceName);
    if (family.isEmpty() || font.lfHeight == 0 || dpi <= 0)
        return std::nullopt;
    // Whole points, as the display settings give them (9 pt is 12 px at 96 dpi, 15 px at 120 dpi).
    const double points = qRound(qAbs(font.lfHeight) * 72.0 / dpi * 2) / 2.0;
    return DialogFont{family, points};
}

} // namespace platform::display
