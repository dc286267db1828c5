#include "download_manager.h"

#include "downloader/MusicRow.h"

DownloadManager::DownloadManager(QObject *parent) : QObject(parent) {}

DownloadManager::~DownloadManager()
{
    stop();
}

void DownloadManager::stop()
{
    // Ask every live worker to stop first, so that a waiting one need not wait for a whole running download.
    for (Music_Download_Thread *worker : workers_)
        worker->requestInterruption();
    for (Music_Download_Thread *worker : workers_) {
        worker->wait();
        delete worker;
    }
    workers_.clear();
}

namespace {

// A run's rows, and those of them that go out without a record with their names as the table shows them.
struct Run
{
    QList<MusicRow> rows;
    QList<int> without_record;
    QHash<int, QString> shown_names;
};

Run run_of(const QList<int> &indices, const MusicDownLoad &client, bool records_match,
           const std::function<QString(int row)> &shown_name)
{
    Run run;
    for (const int i : indices) {
        MusicRow row;
        row.index = i;
        if (records_match && i < client.music_title.size() && i < client.music_author.size() &&
            i < client.music_download_url.size() && i < client.music_lrc.size()) {
            row.title = client.music_title[i];
            row.author = client.music_author[i];
            row.download_url = client.music_download_url[i];
            row.lrc = client.music_lrc[i];
            row.pic = client.music_pic_url.value(i);
        } else {
            row.title = QStringLiteral("");
            row.author = QStringLiteral("");
            run.without_record.append(i);
            run.shown_names.insert(i, shown_name(i));
        }
        run.rows.append(row);
    }
    return run;
}

} // namespace

Music_Download_Thread *DownloadManager::start(const QList<int> &indices, const MusicDownLoad &client,
                                              bool records_match, const QString &folder,
                                              const SongFileOptions &options,
                                              const std::function<QString(int row)> &shown_name)
{
    const Run run = run_of(indices, client, records_match, shown_name);
    auto own = std::make_shared<MusicDownLoad>(client.DownloadClient());
    auto *worker = new Music_Download_Thread(own.get(), folder, run.rows, options);
    // Reports of a worker whose rows a fresh search has replaced reach neither the table nor the bar.
    watch(worker, ledger_.hand_out(indices, run.without_record), run.shown_names);
    // The worker's client goes with the worker.
    connect(worker, &QObject::destroyed, this, [this, worker] { clients_.remove(worker); });
    workers_.append(worker);
    clients_.insert(worker, own);
    worker->start();
    return worker;
}

void DownloadManager::watch(Music_Download_Thread *worker, int ticket, const QHash<int, QString> &shown_names)
{
    connect(worker, &Music_Download_Thread::_signal, this, [this, ticket](int value) {
        if (ledger_.current(ticket))
            Q_EMIT progress(value);
    });
    connect(worker, &Music_Download_Thread::_signal2, this, [this, ticket](int index, int code) {
        if (ledger_.report_status(ticket, index, code))
            Q_EMIT status(index, code);
        Q_EMIT changed();
    });
    connect(worker, &Music_Download_Thread::_signal_saved, this,
            [this, ticket](int index, const QString &path) {
                if (ledger_.report_saved(ticket, index, path))
                    Q_EMIT saved(index);
            });
    connect(worker, &Music_Download_Thread::_signal_failure, this,
            [this, ticket, shown_names](int index, SongFailure failure) {
                ledger_.report_failure(ticket, index, failure);
                if (shown_names.contains(index)) {
                    failure.song = shown_names.value(index);
                    failure.detail = QStringLiteral("a failed search left the row without its record");
                }
                Q_EMIT failed(failure);
            });
    // Queued behind the worker's last reports, so those are shown before it is released.
    connect(worker, &QThread::finished, this, [this, worker, ticket] {
        ledger_.finished(ticket);
        Q_EMIT changed();
        workers_.removeOne(worker);
        worker->deleteLater();
    });
}
