#include "downloader/Music_Thread.h"

#include "downloader/MusicDownLoad.h"

#include <QMutexLocker>

QMutex qmut_1;

Music_Download_Thread::Music_Download_Thread(MusicDownLoad *_music_download, const QString &_download_path,
                                             const QList<MusicRow> &_music_rows)
    : _music_download(_music_download), _download_path(_download_path), _music_rows(_music_rows)
{
}

void Music_Download_Thread::run()
{
    const QMutexLocker lock(&qmut_1);
    if (isInterruptionRequested())
        return;
    _music_download->SetDownLoadPath(_download_path);
    const int n = _music_rows.size();
    for (int k = 0; k < n; ++k) {
        if (isInterruptionRequested())
            return;
        const MusicRow &r = _music_rows[k];
        Q_EMIT _signal2(r.index, 0);
        if (_music_download->DownLoadMusic(r) != 0) {
            Q_EMIT _signal2(r.index, -1);
            continue;
        }
        Q_EMIT _signal2(r.index, 1);
        if (!_music_download->DownLoadLrc(r)) {
            Q_EMIT _signal2(r.index, -1);
            continue;
        }
        Q_EMIT _signal2(r.index, 2);
        // Divide first, then scale, both in double: 29 of 50 gives 57.
        Q_EMIT _signal(int(double(k + 1) / double(n) * 100.0));
    }
}
