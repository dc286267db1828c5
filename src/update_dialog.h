#pragma once
// The update dialog and its installer (update_dialog.cpp); update.h says what the self-update does.
#include "platform/http.h"
#include "ui_update.h"

#include <QDialog>
#include <QFile>
#include <QString>
#include <QStringList>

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
