#pragma once
// The self-update: the gate, run at start-up before any window exists (update_gate.cpp), the script that
// replaces the program's files (update_script.cpp), and the update dialog with its installer
// (update_dialog.cpp).
//
// process_check_update reads the published version record through the remote configuration client and,
// when compare_versions finds the published version newer than the program's, runs UpdateWindow modally.
// Its OK button turns the record's share link into the package's direct address (share_link) and installs:
// process_update streams the package into "<working folder>/temp" (which must hold nothing else, see
// update_temp.h), checks its Ed25519 signature against the key SONVIRE_UPDATE_KEY, makes sure it has
// "main.exe" at its top, unpacks it there and calls write_update, which writes "update.bat" and hands it to
// the command interpreter; the script replaces the program's files once this process has ended and starts the
// new "main.exe". Everything runs on the GUI thread; every failure on this path logs one ERROR line and ends
// the process at once with status 1.
#include "update_dialog.h"
#include "update_script.h"
#include "update_version.h"

#include <QString>

// 0: open the main window. 1: end the program without a window. Does not return when a failure on the
// self-update path ends the program (exit status 1).
int process_check_update(const QString &_VERSION);
