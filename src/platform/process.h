#pragma once
// Starting other programs, and ending this one on the spot.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace platform::process {

// Starts `program` as a separate, detached process, without a command shell, and does not wait for it.
bool startDetached(const QString &program, const QStringList &arguments = {},
                   const QString &workingDirectory = {});

// Opens `folder` in the desktop's file browser (Explorer on Windows), detached, no command shell.
bool openFileBrowser(const QString &folder);

// Opens the folder of `file` in the desktop's file browser with the file selected where the system can:
// Explorer's /select on Windows; elsewhere the folder alone, through the desktop's file browser.
bool showInFileBrowser(const QString &file);
// The arguments that make Explorer open the folder of `file` with it selected: /select,"<absolute path>".
QString explorerSelectArguments(const QString &file);

// Runs `command` (such as "start update.bat") through the command interpreter: cmd on Windows, the project's
// own stand-in interpreter elsewhere. Returns as soon as the command has been handed over; the script it
// starts outlives this program.
bool runCommandInterpreter(const QString &command, const QString &workingDirectory);

// When the system last started (booted), in UTC; invalid when it cannot be told. What a process wrote to a
// file before that start may not have reached the disk whole (a power loss, a reset); what it wrote since
// has, or is still in the system's cache, even when the process was killed.
QDateTime systemStarted();

// Flushes the log and ends the process at once with `status`, without unwinding or cleaning up.
[[noreturn]] void exitNow(int status);

} // namespace platform::process
