#pragma once
// The installer's temp folder ("temp" in the working folder), which update.bat copies whole over the program
// folder: the installer starts only from an empty one, so that nothing but the package lands there.
//
// While it works the installer keeps in the folder a record of what it wrote there (kRecordName), so that
// what an attempt that did not finish left (a partial package, a half-unpacked tree) can be told from the
// user's own files: the first is cleared, the second refused. The record is deleted before update.bat is
// written, so the script never copies it.
#include <QString>
#include <QStringList>

namespace update_temp {

inline const QString kRecordName = QStringLiteral("sonvire-update-files.txt");

// What the folder at `temp` holds before a download of the package file named `packageName`.
struct Contents
{
    bool link = false;   // `temp` itself is a symbolic link or a junction: never followed
    bool folder = false; // it exists and is a folder (not a file)
    // Entries that neither the record nor the package's name account for (their paths below `temp`, "/"
    // between components, links among them); non-empty means the folder must not be used.
    QStringList foreign;
    // Entries of an earlier attempt to delete, files before the folders that hold them; the package file
    // of this version is not among them, since its download overwrites it from its start.
    QStringList leftover;
};
Contents inspect(const QString &temp, const QString &packageName);

// Deletes `contents.leftover` below `temp`; an error text when one can not be deleted.
QString clear(const QString &temp, const Contents &contents);

// Writes the record: the paths below `temp` that the installer is about to write (folders end with "/").
QString record(const QString &temp, const QStringList &paths);

// Deletes the record.
QString forget(const QString &temp);

} // namespace update_temp
