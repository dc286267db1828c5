#pragma once
// The display: the font the program's windows are drawn in.
namespace platform::display {

// Makes the system's dialog font (Windows' message font: Microsoft YaHei UI 9 pt on a Chinese Windows 10,
// Segoe UI on a Western one) the font of every widget. Qt's own default on Windows is "MS Shell Dlg 2",
// which maps to Tahoma: a font without Chinese, whose line is shorter than the Chinese glyphs that the
// system substitutes into it, so that group titles, drawn clipped to one line of the font, lose their lower
// part (at 150 % their lower half). Nothing elsewhere: the desktop's font already holds. Call it once the
// application object exists, before any window is built.
void useSystemFont();

} // namespace platform::display
