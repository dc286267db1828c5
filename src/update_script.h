#pragma once
// "update.bat": the script that replaces the program's files once the program has ended (update_script.cpp).
#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// How the command interpreter that runs the update script reads it: the path separator it takes, and the code
// page of the file (a character without a spelling comes back from `encode` as another one).
struct ScriptSpelling
{
    QChar separator;
    std::function<QByteArray(const QString &)> encode;
    std::function<QString(const QByteArray &)> decode;
    QString codePage; // its name, for a log line
};

// This system's: the native separator, and the console's code page (platform::files).
ScriptSpelling script_spelling();

// The bytes of "update.bat" for the working folder `workingDirectory` (the spelling's separators, no
// trailing separator): thirteen lines joined by CR LF, none after the last, every path quoted with its "%"
// doubled. It waits 3 seconds for the program to end, copies the temp folder over the working folder (the
// package's "main.exe" over the old one; the script deletes no program), waits 3 seconds, removes the temp
// folder and starts the new "main.exe". When the copy fails it deletes nothing, keeps the temp folder, says
// so in the console naming the temp folder, waits for a key and starts nothing.
// nullopt when the path cannot be written into the script safely (a double quote, a line break, a backslash
// that the interpreter would read as a separator, or a character the code page lacks); `why` says why.
std::optional<QByteArray> update_script(const QString &workingDirectory, QString *why = nullptr);
std::optional<QByteArray> update_script(const QString &workingDirectory, const ScriptSpelling &spelling,
                                        QString *why = nullptr);
