#pragma once
// File names and paths. Paths shown to the user or written into scripts use the native separator, which is
// the backslash on Windows.
#include <QString>

class QTextCodec;

namespace platform::files {

// Removes every character that Windows forbids in a file name: \ / : * ? " < > | and the controls 0 to 31.
QString removeForbiddenChars(const QString &name);

// The process's working directory as an absolute path, native separators, no trailing separator.
QString workingDirectory();

// `path` with every separator turned into the native one ("/" becomes "\" on Windows).
QString toNative(const QString &path);

// The native separator as text: "\" on Windows, "/" elsewhere.
QString separator();

// The codec of the system's ANSI code page (the active code page on Windows, the locale's codec
// elsewhere), in which the update script is written and read.
QTextCodec *ansiCodec();

} // namespace platform::files
