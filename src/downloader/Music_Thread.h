#pragma once
// The download worker: saves the songs of the checked rows, one worker at a time (qmut_1).
//
// A worker holds qmut_1 from before its first signal to after its last, so a second worker started during a
// run emits nothing until the first has ended. Each row reports 0 then 1 then 2 (saved) or 0 then -1
// (failed) through _signal2; a row whose song was saved but whose lyrics file could not be written reports
// 0, 1, -1. With tags on, the tag step runs after the lyrics, before 2: whether it succeeds or not, the song
// is saved and the row goes on to 2 (a failed tag write is a WARNING). After each saved row _signal carries
// the run's progress, (k + 1) / n * 100 truncated. Just before a row's -1, _signal_failure says why; the two
// signals above stay exactly as they are without it.
//
// Before its first row a run removes from the download folder the program's own temporary files that are more
// than a day old: what a download of an earlier process left when that process ended in mid-write.
//
// Several at once: with concurrent_downloads N above 1 the worker keeps up to N songs in flight on one
// thread (platform::HttpTransfers, at most N connections). Each row still reports 0, then 1 and 2, or -1,
// in that order, while rows end in any order; _signal then carries the share of the run's rows that have
// ended, after each saved one. With tags on, each saved song's tag step runs on a thread of its own (at most
// N at once), so that a slow cover holds no other song back; the row reports 2 when its tag step ends. A row
// whose file a row in flight or being tagged writes waits for it, so that of two rows of one file the later
// one still writes last, while the rows after it that can start, start. Two names are one file as Windows
// takes them, on every system: case ignored, and the trailing dots and blanks of each part. With one at a
// time the worker calls DownLoadMusic row after row, as it always has.
//
// Skipping: with skip_existing, a row whose song file is already there (a regular, non-empty file at the
// name this run would write) is not fetched. Its lyrics file is written when it is missing, and the row
// reports 3 (already saved) and counts as ended, or -1 when those lyrics could not be written.
//
// File names come from the file name pattern (file_name_pattern). A pattern that cannot be used, or that
// gives a row no name, leaves that row the default name, with a WARNING. Just before a row's 2 or 3,
// _signal_saved names the song file now on disk.
//
// Stopping: requestInterruption() ends a run early. It is checked when the lock has been taken (a worker that
// was still waiting then emits nothing at all), before each row, and while a song is being transferred: the
// transfer is abandoned, the row reports -1 and nothing of that song is left on disk but its temporary file,
// when _signal_partial named it (a song that can be continued). A song that was already saved stays. The lock
// is released on every way out of run().
//
// Continuing: a row with a partial file asks for the rest of its song (SongTransfer); the cleanup of old
// temporary files spares those of the rows and keep_temporaries().
#include "downloader/MusicRow.h"
#include "downloader/SongFailure.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>

#include "downloader/DownloadStatus.h"
#include "downloader/MusicDownLoad.h"
#include "downloader/SongFileOptions.h"

// Held by a worker for its whole run, so that workers run strictly one after another.
extern QMutex qmut_1;

class Music_Download_Thread : public QThread
{
    Q_OBJECT
public:
    // `_music_download`: the worker's own client (the window's download manager hands each worker a copy),
    // whose folder the run sets to `_download_path` (SetDownLoadPath) before its first row; no other thread
    // uses it meanwhile. `_options`: how the files are written (lyrics encoding, tags); the defaults write
    // them as the server and the lookup gave them.
    Music_Download_Thread(MusicDownLoad *_music_download, const QString &_download_path,
                          const QList<MusicRow> &_music_rows, const SongFileOptions &_options = {});

Q_SIGNALS:
    void _signal(int value);
    void _signal2(int index, int status); // a DownloadStatus code (DownloadStatus.h)
    // Why row `index` failed; emitted right before its _signal2(index, -1).
    void _signal_failure(int index, const SongFailure &failure);
    // The song file of row `index` (saved or found already saved); emitted right before its 2 or 3.
    void _signal_saved(int index, const QString &path);
    // The song of row `index` is being written into `temporary`, a file that a later attempt can continue
    // with a request bound by `validator` (MusicRow::partial_file, partial_validator): a stopped run leaves
    // it on disk.
    void _signal_partial(int index, const QString &temporary, const QByteArray &validator);

public:
    // Temporary files that the cleanup before the first row leaves alone whatever their age, beside the
    // partial files of the run's own rows: those that other runs are to continue. Before start().
    void keep_temporaries(const QSet<QString> &paths);

protected:
    void run() override;

private:
    // The rows with their file names from the pattern.
    QList<MusicRow> named_rows() const;
    void run_one_at_a_time(const QList<MusicRow> &rows);
    void run_several(const QList<MusicRow> &rows);
    // Whether the row's song is already saved and is to be skipped.
    bool already_saved(const MusicRow &r) const;
    // A row whose song is in place: lyrics, tags, then 2 and the progress of `ended` rows of the run.
    void finish_saved(const MusicRow &r, int ended);
    // The first part of that: 1 and the lyrics; false (the row has failed) when they could not be written.
    bool save_lyrics(const MusicRow &r);
    // The last part: the saved file, 2 and the progress.
    void report_saved(const MusicRow &r, const QString &path, int ended);
    // A row whose song was saved before: the lyrics when they are missing, then 3 and the progress.
    void finish_skipped(const MusicRow &r, int ended);
    void fail(const MusicRow &r, const SongFailure &failure);
    // What the row's song transfer tells of a temporary file that can be continued: _signal_partial.
    MusicDownLoad::PartialStarted partial_started(const MusicRow &r);
    void progress(int ended);

    MusicDownLoad *const _music_download;
    const QString _download_path;
    const QList<MusicRow> _music_rows;
    const SongFileOptions _options;
    QSet<QString> _kept_temporaries;
};
