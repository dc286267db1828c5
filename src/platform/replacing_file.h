#pragma once
// A file written under a temporary name beside its target and put in place by one rename on commit(): readers
// never see a partial file, and a write that fails or is abandoned leaves any earlier file of that name
// whole.
//
// The temporary file has a short name of its own in the target's folder, ".sonvire-" + 12 characters a-z and
// 0-9 + ".part", so that a target may take the longest name the file system allows, and so that a leftover
// (the process was killed, crashed or lost power while writing) says whose it is and can be told from every
// other file: removeStaleTemporaryFiles() clears those.
//
// Unlike QSaveFile it does not wait for the disk before the rename: that made a download a third slower.
#include <QFile>
#include <QSet>
#include <QString>

namespace platform::files {

class ReplacingFile
{
public:
    explicit ReplacingFile(const QString &target);
    ~ReplacingFile(); // an uncommitted file is removed
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Creates the temporary file in the target's folder.
    bool open();
    // Takes up the temporary file `temporary` (a path; its name one that isTemporaryFileName() accepts, in
    // the target's folder) that an earlier write of this target left, cut to its first `keep` bytes, and
    // writes on after them. False (and the file untouched) when it is not there, is shorter than `keep`, or
    // cannot be opened.
    bool resume(const QString &temporary, qint64 keep);
    // Closes the temporary file and leaves it on disk, uncommitted, for a later resume(); the target stays as
    // it was.
    void keep();
    bool write(const char *data, qint64 size);
    // Flushes, closes and renames over the target. False (and nothing replaced) when any step failed.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();

    QString target() const { return m_target; }
    // The temporary file's path while one is open; empty before open() and after commit(), cancel() or
    // keep().
    QString temporaryPath() const { return m_file.fileName(); }
    // The first error of the temporary file (a failed create, write, flush or rename), for telling why; a
    // full disk is QFileDevice::ResourceError on every system.
    QFileDevice::FileError error() const { return m_error; }
    QString errorString() const { return m_errorString; }

private:
    QString m_target;
    QFile m_file;
    bool m_failed = false;
    QFileDevice::FileError m_error = QFileDevice::NoError;
    QString m_errorString;

    void fail();
};

// True for a name that ReplacingFile gives its temporary files (a name only, without folder).
bool isTemporaryFileName(const QString &name);

// Removes from `folder` the temporary files of ReplacingFile last modified more than `maxAgeSec` seconds ago:
// files only, matched by their whole name, so no file of another program and no folder is touched, and none
// whose path (QFileInfo::absoluteFilePath) is in `kept`. Returns how many were removed.
int removeStaleTemporaryFiles(const QString &folder, qint64 maxAgeSec, const QSet<QString> &kept = {});

// Renames `from` to `to`, replacing an existing `to` in one step.
bool replaceFile(const QString &from, const QString &to);

} // namespace platform::files
