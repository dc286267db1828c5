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
// Stopping: requestInterruption() ends a run early. It is checked when the lock has been taken (a worker that
// was still waiting then emits nothing at all), before each row, and while a song is being transferred: the
// transfer is abandoned, the row reports -1 and nothing of that song is left on disk. A song that was already
// saved stays. The lock is released on every way out of run().
#include "downloader/MusicRow.h"
#include "downloader/SongFailure.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include "downloader/SongFileOptions.h"

class MusicDownLoad;

// Held by a worker for its whole run, so that workers run strictly one after another.
extern QMutex qmut_1;

class Music_Download_Thread : public QThread
{
    Q_OBJECT
public:
    // `_options`: how the files are written (lyrics encoding, tags); the defaults write them as the server
    // and the lookup gave them.
    Music_Download_Thread(MusicDownLoad *_music_download, const QString &_download_path,
                          const QList<MusicRow> &_music_rows, const SongFileOptions &_options = {});

Q_SIGNALS:
    void _signal(int value);
    void _signal2(int index, int status);
    // Why row `index` failed; emitted right before its _signal2(index, -1).
    void _signal_failure(int index, const SongFailure &failure);

protected:
    void run() override;

private:
    MusicDownLoad *const _music_download;
    const QString _download_path;
    const QList<MusicRow> _music_rows;
    const SongFileOptions _options;
};
