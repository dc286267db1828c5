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
#include "platform/http.h"
#include "ui_update.h"

#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// 0: open the main window. 1: end the program without a window. Does not return when a failure on the
// self-update path ends the program (exit status 1).
int process_check_update(const QString &_VERSION);

// How a published version stands to the program's. Pure: the gate logs `components` and acts on `order`.
struct VersionComparison
{
    enum Order {
        SameText,       // the two texts are equal: nothing compared
        Newer,          // the published version is newer: offer it
        Older,          // the first differing component of the published version comes first
        SameComponents, // every compared position is equal (1.0 against 1.0.0)
    };
    Order order = SameText;
    // "local:remote" for each position compared, up to the one that decided.
    QStringList components;
};

// Component by component (split at "."), a missing component counting as "0": both all digits, as numbers
// of any length; neither, as texts by character code; a number comes before a text.
VersionComparison compare_versions(const QString &local, const QString &remote);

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

class UpdateWindow : public QDialog, public Ui_Update
{
    Q_OBJECT

public:
    UpdateWindow(const QString &version, const QString &downloadpath, const QString &infomation);

    QString version;      // the offered version
    QString downloadpath; // the share link to resolve
    int flag = 0;         // 1: Cancel was pressed before OK
    int update = 0;       // 1: OK was pressed, an update has started
    QString path;         // the package's direct address
    // Base64 signature of the package from the version record; empty when the record has none.
    QString signature;
    // Bounds of the package request: the whole head of the answer, and the least its body must bring in
    // any window of time. Tests shorten them.
    long package_head_timeout_ms = platform::kHeadTimeoutMs;
    platform::HttpRate package_least_rate = platform::kLeastRate;

    // Download, check, unpack, delete the package, then write_update. Returns with the dialog open after a
    // download that stopped short of the announced size.
    void process_update();
    // Writes "update.bat" into the working folder, closes the dialog and starts the script.
    void write_update();

public Q_SLOTS:
    void pbtn_ok_clicked();
    void pbtn_cancel_clicked();

protected:
    // The steps of process_update, which the installer benchmark also runs on their own.
    // Streams the package into the temp folder; true when it is complete.
    bool download_package();
    // Checks the downloaded package's signature; deletes it and ends the process when it does not hold.
    void check_package();
    // Unpacks the downloaded package into the temp folder.
    void unpack_package();

private:
    // Sets temp_folder and package_file, and makes the temp folder ready: created when missing, what an
    // earlier attempt left cleared; ends the process when it holds anything else or is a link.
    void prepare_temp_folder();
    // Ends the process unless one of `files` (paths in the package) is main.exe at the package's top.
    void require_main_exe(const QStringList &files);
    struct PackageDownload; // what download_package knows while the package arrives
    // download_package's answers to the head of the answer (false: not a 200) and to each piece of its body.
    bool package_head(const platform::HttpResponse &head, PackageDownload &download);
    void package_piece(const char *data, qsizetype size, PackageDownload &download);

    QString temp_folder;          // set by download_package
    QString package_file;         // set by download_package
    QString package_hash;         // SHA-256 of what download_package received, lower-case hexadecimal
    QFile *downloading = nullptr; // the package file while download_package writes it
};
