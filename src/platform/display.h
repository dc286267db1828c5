#pragma once
// The display: the font the system's own dialogs are drawn in.
#include <QString>

#include <optional>

namespace platform::display {

struct DialogFont
{
    QString family;
    double pointSize = 0;
};

// The system's dialog font: Windows' message font, Microsoft YaHei UI at 9 pt on a Chinese Windows 10, Segoe
// UI on a Western one. Qt's own default on Windows is "MS Shell Dlg 2", which maps to Tahoma: a font without
// Chinese, whose line is shorter than the Chinese glyphs that the system substitutes into it, so that group
// titles, drawn clipped to one line of the font, lose their lower part (at 150 % their lower half). nullopt
// elsewhere, where the desktop's font already holds, and when Windows does not say.
std::optional<DialogFont> dialogFont();

} // namespace platform::display
