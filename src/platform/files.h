#pragma once
// File names and paths. Paths shown to the user or written into scripts use the native separator, which is
// the backslash on Windows.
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

} // namespace platform::files
