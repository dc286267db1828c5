#pragma once
// The update gate, run at start-up before any window exists, and the update dialog with its installer.
#include <QString>

// 0: open the main window. 1: end the program without a window. Does not return when a failure on the
// self-update path ends the program (exit status 1).
int process_check_update(const QString &_VERSION);
