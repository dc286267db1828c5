#include "downloader/Music_Thread.h"

#include "downloader/MusicDownLoad.h"
#include "platform/replacing_file.h"
#include "downloader/SongTagger.h"

#include <QMutexLocker>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

QMutex qmut_1;

namespace {

// A temporary file of a download untouched for a day belongs to no running download.
constexpr qint64 kStaleTemporaryFileAgeSec = qint64(24) * 60 * 60;

// Holds qmut_1 for one run. Qt's mutex waits on a futex inside a library built without ThreadSanitizer, so
// under that sanitizer the lock's ordering is told to it here; nothing else changes.
class RunLock
{
public:
    RunLock() : locker(&qmut_1)
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&qmut_1);
#endif
    }
    ~RunLock()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&qmut_1);
#endif
    }
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

private:
    QMutexLocker locker;
};

} // namespace

Music_Download_Thread::Music_Download_Thread(MusicDownLoad *_music_download, const QString &_download_path,
                                             const QList<MusicRow> &_music_rows, const SongFileOptions &_options)
    : _music_download(_music_download), _download_path(_download_path), _music_rows(_music_rows),
      _options(_options)
{
    qRegisterMetaType<SongFailure>(); // _signal_failure crosses threads
}

void Music_Download_Thread::run()
{
    const RunLock lock;
    if (isInterruptionRequested())
        return;
    _music_download->SetDownLoadPath(_download_path);
    // Song files in progress of a process that ended while writing them (killed, crashed, power lost).
    platform::files::removeStaleTemporaryFiles(_download_path, kStaleTemporaryFileAgeSec);
    const int n = _music_rows.size();
    for (int k = 0; k < n; ++k) {
        if (isInterruptionRequested())
            return;
        const MusicRow &r = _music_rows[k];
        Q_EMIT _signal2(r.index, 0);
        SongFailure failure;
        if (_music_download->DownLoadMusic(r, &failure) != 0) {
            Q_EMIT _signal_failure(r.index, failure);
            Q_EMIT _signal2(r.index, -1);
            continue;
        }
        Q_EMIT _signal2(r.index, 1);
        if (!_music_download->DownLoadLrc(r, _options.lrc_encoding, &failure)) {
            Q_EMIT _signal_failure(r.index, failure);
            Q_EMIT _signal2(r.index, -1);
            continue;
        }
        if (_options.write_tags)
            TagSavedSong(_music_download->SongFilePath(r, QStringLiteral(".mp3")), r);
        Q_EMIT _signal2(r.index, 2);
        // Divide first, then scale, both in double: 29 of 50 gives 57.
        Q_EMIT _signal(int(double(k + 1) / double(n) * 100.0));
    }
}
