#pragma once
// The unfinished songs of the downloads, kept across restarts in "unfinished_downloads.json" in the program
// folder (the working folder, beside config.ini): for each run that is running or waiting, its folder, its
// file options (the name pattern among them) and the rows it has not ended, each with its record, its place
// and the temporary file of a song cut in the middle. The download manager rewrites it as rows end and runs
// start, and removes it when nothing is left; the window offers to continue it at the next start.
//
// One copy of the program at a time keeps the list: claim() takes "unfinished_downloads.json.lock" for the
// process's life (a lock that a killed copy left is taken over), and a second copy in the folder neither
// continues nor writes the list.
//
// The file is written whole to a temporary file beside it and renamed over it, so that a kill at any moment
// leaves the old list or the new one. A file that cannot be read (cut, damaged, or from a newer version of
// the program) is renamed aside, "unfinished_downloads.json.unreadable-<UTC time>", with a WARNING that names
// both names: it never stops the start and is never deleted.
#include "downloader/MusicRow.h"
#include "downloader/SongFileOptions.h"

#include <QByteArray>
#include <QList>
#include <QLockFile>
#include <QString>

#include <memory>
#include <optional>

struct KeptRun
{
    QString folder;
    SongFileOptions options;
    // Each row's `index` is its place in the table the run was started from (MusicRow::pattern_place() when
    // it has been continued before); its `partial_file` and `partial_validator` name the cut song.
    QList<MusicRow> rows;
};

namespace download_list {

extern const char *const kFileName; // "unfinished_downloads.json"
// The largest list file read: some 40,000 rows.
constexpr qint64 kMaxFileBytes = qint64(32) << 20;

QByteArray encode(const QList<KeptRun> &runs);
// The runs of a list file; nullopt, with `why` (an English phrase), when it is not one this version reads.
std::optional<QList<KeptRun>> decode(const QByteArray &bytes, QString *why = nullptr);
// The number of rows of all runs.
int rowCount(const QList<KeptRun> &runs);

} // namespace download_list

class DownloadList
{
public:
    // The list of `folder` (empty: the working folder).
    explicit DownloadList(const QString &folder = QString());

    // Takes the list for this process; false while another copy of the program holds it.
    bool claim();
    bool claimed() const { return lock_ && lock_->isLocked(); }
    // The runs that the last process left; none when there is no file. An unreadable file is set aside; a
    // folder of the list's name is left alone (a WARNING says so), and no list is written.
    QList<KeptRun> read();
    // Writes `runs`, or removes the file when they hold no row. Nothing when not claimed, or when read()
    // found a folder in its place. False when the file could not be written (a WARNING says why).
    bool write(const QList<KeptRun> &runs);
    QString path() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool blocked_ = false; // a folder has the list's name
};
