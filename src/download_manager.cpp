#include "download_manager.h"

#include "downloader/MusicRow.h"
#include "platform/replacing_file.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

DownloadManager::DownloadManager(QObject *parent) : QObject(parent)
{
    save_timer_.setSingleShot(true);
    save_timer_.setInterval(kSaveIntervalMs);
    connect(&save_timer_, &QTimer::timeout, this, &DownloadManager::save_now);
}

DownloadManager::~DownloadManager()
{
    stop();
    if (writer_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(write_mutex_);
            closing_ = true;
        }
        write_wake_.notify_all();
        writer_.join();
    }
}

void DownloadManager::write_lists()
{
    std::unique_lock<std::mutex> lock(write_mutex_);
    for (;;) {
        write_wake_.wait(lock, [this] { return closing_ || to_write_; });
        if (!to_write_)
            return;
        ToWrite next = std::move(*to_write_);
        to_write_.reset();
        writing_ = true;
        lock.unlock();
        QElapsedTimer took;
        took.start();
        next.list->write(next.runs);
        last_write_ms_ = took.elapsed();
        next.runs.clear();
        lock.lock();
        writing_ = false;
        write_wake_.notify_all();
    }
}

void DownloadManager::wait_for_list()
{
    std::unique_lock<std::mutex> lock(write_mutex_);
    write_wake_.wait(lock, [this] { return !to_write_ && !writing_; });
}

void DownloadManager::stop()
{
    // Ask every live worker to stop first, so that a waiting one need not wait for a whole running download.
    const QList<Music_Download_Thread *> all = workers_;
    for (Music_Download_Thread *worker : all)
        worker->requestInterruption();
    for (Music_Download_Thread *worker : all)
        worker->wait();
    // Their last reports, queued to this thread, go into the list only: the rows they ended leave it.
    stopping_ = true;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    stopping_ = false;
    for (Music_Download_Thread *worker : all)
        delete worker;
    workers_.clear();
    if (list_) {
        save_now();
        wait_for_list();
    }
}

QList<KeptRun> DownloadManager::keep_unfinished(const QString &folder)
{
    wait_for_list(); // nothing of an earlier list is being written any more
    list_ = std::make_unique<DownloadList>(folder);
    if (!list_->claim()) {
        qInfo().noquote() << QStringLiteral("Another copy of the program keeps the list of unfinished "
                                            "downloads %1; this copy's downloads are not kept")
                                 .arg(QDir::toNativeSeparators(list_->path()));
        list_.reset();
        return {};
    }
    left_ = list_->read();
    if (!writer_.joinable())
        writer_ = std::thread([this] { write_lists(); });
    return left_;
}

void DownloadManager::discard_unfinished()
{
    const QSet<QString> live = [this] {
        QSet<QString> files;
        for (const Kept &k : qAsConst(kept_))
            for (const MusicRow &r : k.rows)
                files.insert(r.partial_file);
        return files;
    }();
    for (const KeptRun &run : qAsConst(left_))
        for (const MusicRow &r : run.rows)
            if (!r.partial_file.isEmpty() && !live.contains(r.partial_file) &&
                platform::files::isTemporaryFileName(QFileInfo(r.partial_file).fileName()))
                QFile::remove(r.partial_file);
    left_.clear();
    save_now();
}

QSet<QString> DownloadManager::kept_temporaries() const
{
    QSet<QString> files;
    for (const KeptRun &run : left_)
        for (const MusicRow &r : run.rows)
            if (!r.partial_file.isEmpty())
                files.insert(r.partial_file);
    for (const Kept &k : kept_)
        for (const MusicRow &r : k.rows)
            if (!r.partial_file.isEmpty())
                files.insert(r.partial_file);
    return files;
}

void DownloadManager::save_soon()
{
    // A list of tens of thousands of rows takes a while to write: the writer spends at most a quarter of its
    // time on it, and a slow disk still has the list of at most 10 s ago (a song stalled for 30 s fails, so
    // a cut song is on the list before it can end).
    if (list_ && !save_timer_.isActive())
        save_timer_.start(
            int(std::min<qint64>(std::max<qint64>(kSaveIntervalMs, 4 * last_write_ms_), 10000)));
}

void DownloadManager::save_now()
{
    save_timer_.stop();
    if (!list_)
        return;
    QList<KeptRun> runs = left_;
    for (const Kept &k : qAsConst(kept_)) {
        KeptRun run{k.folder, k.options, {}};
        for (MusicRow r : k.rows) {
            r.index = r.pattern_place();
            run.rows.append(r);
        }
        runs.append(run);
    }
    {
        const std::lock_guard<std::mutex> lock(write_mutex_);
        to_write_ = ToWrite{list_.get(), std::move(runs)};
    }
    write_wake_.notify_all();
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
    return launch(client.DownloadClient(), run.rows, run.without_record, run.shown_names, folder, options);
}

namespace {

bool same_options(const SongFileOptions &a, const SongFileOptions &b)
{
    return a.write_tags == b.write_tags && a.lrc_encoding == b.lrc_encoding &&
           a.concurrent_downloads == b.concurrent_downloads && a.skip_existing == b.skip_existing &&
           a.file_name_pattern == b.file_name_pattern && a.table_rows == b.table_rows;
}

} // namespace

Music_Download_Thread *DownloadManager::resume(const QList<KeptRun> &runs, const MusicDownLoad &client)
{
    // Every kept partial file, of these runs and the live ones: no worker's cleanup removes one of them.
    const QSet<QString> temporaries = kept_temporaries();
    Music_Download_Thread *last = nullptr;
    int next_row = 0;
    for (int i = 0; i < runs.size();) {
        const KeptRun &run = runs[i];
        QList<MusicRow> rows;
        for (; i < runs.size() && runs[i].folder == run.folder && same_options(runs[i].options, run.options);
             ++i)
            for (const MusicRow &kept : runs[i].rows) {
                MusicRow r = kept;
                r.place = kept.pattern_place();
                r.index = next_row++;
                rows.append(r);
            }
        last = launch(client.DownloadClient(), rows, {}, {}, run.folder, run.options, &temporaries);
    }
    // Taken up: from now on the list keeps them as this process's runs.
    left_.clear();
    save_now();
    return last;
}

Music_Download_Thread *DownloadManager::launch(MusicDownLoad client, const QList<MusicRow> &rows,
                                               const QList<int> &without_record,
                                               const QHash<int, QString> &shown_names, const QString &folder,
                                               const SongFileOptions &options,
                                               const QSet<QString> *temporaries)
{
    QList<int> indices;
    for (const MusicRow &r : rows)
        indices.append(r.index);
    auto own = std::make_shared<MusicDownLoad>(std::move(client));
    auto *worker = new Music_Download_Thread(own.get(), folder, rows, options);
    worker->keep_temporaries(temporaries ? *temporaries : kept_temporaries());
    // Reports of a worker whose rows a fresh search has replaced reach neither the table nor the bar.
    const int ticket = ledger_.hand_out(indices, without_record);
    Kept kept{folder, options, {}, {}};
    for (const MusicRow &r : rows)
        if (!without_record.contains(r.index))
            kept.rows.insert(r.index, r);
    kept_.insert(ticket, kept);
    watch(worker, ticket, shown_names);
    // The worker's client goes with the worker.
    connect(worker, &QObject::destroyed, this, [this, worker] { clients_.remove(worker); });
    workers_.append(worker);
    clients_.insert(worker, own);
    if (!temporaries)
        save_now();
    worker->start();
    return worker;
}

void DownloadManager::watch(Music_Download_Thread *worker, int ticket, const QHash<int, QString> &shown_names)
{
    // While stop() takes the last reports, only the list hears them: the window is closing.
    connect(worker, &Music_Download_Thread::_signal, this, [this, ticket](int value) {
        if (!stopping_ && ledger_.current(ticket))
            Q_EMIT progress(value);
    });
    connect(worker, &Music_Download_Thread::_signal2, this, [this, ticket](int index, int code) {
        const std::optional<DownloadStatus> reported = download_status::of(code);
        const auto kept = kept_.find(ticket);
        if (reported && download_status::ends(*reported) && kept != kept_.end() &&
            (*reported != DownloadStatus::Failed || !kept->stopped.contains(index))) {
            kept->rows.remove(index);
            save_soon();
        }
        if (stopping_)
            return;
        if (ledger_.report_status(ticket, index, code))
            Q_EMIT status(index, code);
        Q_EMIT changed();
    });
    connect(worker, &Music_Download_Thread::_signal_partial, this,
            [this, ticket](int index, const QString &temporary, const QByteArray &validator) {
                const auto kept = kept_.find(ticket);
                if (kept == kept_.end())
                    return;
                const auto row = kept->rows.find(index);
                if (row == kept->rows.end())
                    return;
                row->partial_file = temporary;
                row->partial_validator = validator;
                save_soon();
            });
    connect(worker, &Music_Download_Thread::_signal_saved, this,
            [this, ticket](int index, const QString &path) {
                if (!stopping_ && ledger_.report_saved(ticket, index, path))
                    Q_EMIT saved(index);
            });
    connect(worker, &Music_Download_Thread::_signal_failure, this,
            [this, ticket, shown_names](int index, SongFailure failure) {
                const auto kept = kept_.find(ticket);
                if (failure.kind == SongFailure::Stopped && kept != kept_.end())
                    kept->stopped.insert(index);
                if (stopping_)
                    return;
                ledger_.report_failure(ticket, index, failure);
                if (shown_names.contains(index)) {
                    failure.song = shown_names.value(index);
                    failure.detail = QStringLiteral("a failed search left the row without its record");
                }
                Q_EMIT failed(failure);
            });
    // Queued behind the worker's last reports, so those are shown before it is released.
    connect(worker, &QThread::finished, this, [this, worker, ticket] {
        // A run that was not stopped has ended every row it will end: nothing of it is kept.
        if (!worker->isInterruptionRequested()) {
            kept_.remove(ticket);
            save_soon();
        }
        if (stopping_)
            return;
        ledger_.finished(ticket);
        Q_EMIT changed();
        workers_.removeOne(worker);
        worker->deleteLater();
    });
}
