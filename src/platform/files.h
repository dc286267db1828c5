#pragma once
// File names and paths. Paths shown to the user or written into scripts use the native separator, which is
// the backslash on Windows.
#include <QByteArray>
#include <QString>


namespace platform::files {

// Removes every character that Windows forbids in a file name: \ / : * ? " < > | and the controls 0 to 31.
QString removeForbiddenChars(const QString &name);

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
