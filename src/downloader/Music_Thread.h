#pragma once
// The download worker: saves the songs of the checked rows, one worker at a time (qmut_1).
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVariant>

class MusicDownLoad;

// The copy of one checked result row that the GUI thread hands to a worker.
struct MusicRow
{
    int index = 0;
    QString title;
    QString author;
    QVariant download_url; // QString, or null
    QVariant lrc;          // QString, false, or null
};

// Held by a worker for its whole run, so that workers run strictly one after another.
extern QMutex qmut_1;

class Music_Download_Thread : public QThread
{
    Q_OBJECT
public:
    Music_Download_Thread(MusicDownLoad *_music_download, const QString &_download_path,
                          const QList<MusicRow> &_music_rows);

Q_SIGNALS:
    void _signal(int value);
    void _signal2(int index, int status);

protected:
    void run() override;

private:
    MusicDownLoad *const _music_download;
    const QString _download_path;
    const QList<MusicRow> _music_rows;
};
