#pragma once
// File names and paths. Paths shown to the user or written into scripts use the native separator, which is
// the backslash on Windows.
#include <QByteArray>
#include <QString>

namespace platform::files {

// Removes every character that Windows forbids in a file name: \ / : * ? " < > | and the controls 0 to 31.
QString removeForbiddenChars(const QString &name);

// Windows' own name rules, which the program keeps on every system, for one component of a path (no
// separator in it): the characters removeForbiddenChars removes go, trailing dots and blanks are trimmed
// (Windows drops them, and a file that keeps them through the long-path form can then not be opened or
// deleted by Explorer or a player), and a device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, COM
// and LPT with a superscript digit, CONIN$, CONOUT$; in any case, also before an extension or blanks) gets a
// "_" after its stem. A name of the form of a short (8.3) name that Windows gives a longer one
// ("CHECKU~1.EXE", "PROGRA~1": a base of at most 8 characters ending in "~" and digits, an extension of at
// most 3) gets a "_" after its base, since Windows would open that other file by it. Empty when nothing is
// left.
QString windowsName(const QString &component);
// Whether Windows takes `component` for one of those devices.
bool isDeviceName(const QString &component);
// Whether `component` has the form of a short name, which Windows may take for another file of its folder.
bool isShortNameForm(const QString &component);

// The key under which Windows finds the file at `path` ("/" or "\" between components): case ignored, and
// the trailing dots and blanks of each component. Two paths of one key are one file on Windows.
QString windowsKey(const QString &path);

// The process's working directory as an absolute path, native separators, no trailing separator.
QString workingDirectory();

// `path` with every separator turned into the native one ("/" becomes "\" on Windows).
QString toNative(const QString &path);

// The native separator as text: "\" on Windows, "/" elsewhere.
QString separator();

// `folder` and `name` joined by exactly one separator, whatever `folder` ends with: "D:\music" and
// "D:\music\" both give "D:\music\name", and a root such as "C:\" keeps its one separator. On Windows "/"
// counts as a separator too. An empty folder gives `name` alone.
QString joinPath(const QString &folder, const QString &name);

// The longest file name the file system takes (NTFS and the Linux file systems alike), in the units of
// fileNameUnits.
constexpr int kMaxFileNameUnits = 255;

// The length of a file name as the file system counts it: UTF-16 code units on Windows (NTFS), bytes of its
// UTF-8 form elsewhere.
int fileNameUnits(const QString &name);

// The code page in which the command interpreter reads a batch file, and so the one the update script is
// written in: the console's (OEM) code page on Windows, the locale's encoding elsewhere.
QString consoleCodePageName(); // "CP850", "UTF-8"
// `text` in that code page, each character it cannot spell replaced (for texts that are only shown).
QByteArray toConsoleCodePageLossy(const QString &text);
QString fromConsoleCodePage(const QByteArray &bytes);

} // namespace platform::files
