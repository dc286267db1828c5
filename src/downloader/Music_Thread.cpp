#include "downloader/Music_Thread.h"

#include "downloader/MusicDownLoad.h"
#include "downloader/SongTagger.h"
#include "platform/replacing_file.h"

#include "downloader/FileNamePattern.h"
#include "platform/files.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Runs jobs on at most `most` threads of its own, started as they are needed; the destructor waits for every
// job, queued ones included. Standard threads and locks, which ThreadSanitizer sees.
class TagSteps
{
public:
    explicit TagSteps(int most) : most_(size_t(std::max(1, most))) {}
    ~TagSteps()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }
    TagSteps(const TagSteps &) = delete;
    TagSteps &operator=(const TagSteps &) = delete;

    void start(std::function<void()> job)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        ++pending_;
        if (threads_.size() < most_ && threads_.size() < pending_)
            threads_.emplace_back([this] { work(); });
        else
            wake_.notify_one();
    }

    // Waits until no job is queued or running, or `ms` have passed.
    void waitForDone(long ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return pending_ == 0; });
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
            --pending_;
            done_.notify_all();
        }
    }

    const size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    size_t pending_ = 0; // queued or running
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

Music_Download_Thread::Music_Download_Thread(MusicDownLoad *_music_download, const QString &_download_path,
                                             const QList<MusicRow> &_music_rows,
                                             const SongFileOptions &_options)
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
    const QList<MusicRow> rows = named_rows();
    // Song files in progress of a process that ended while writing them (killed, crashed, power lost), in
    // every folder this run writes into.
    QSet<QString> folders{_download_path};
    for (const MusicRow &r : rows)
        folders.insert(QFileInfo(_music_download->SongFilePath(r, QStringLiteral(".mp3"))).absolutePath());
    QSet<QString> kept = _kept_temporaries;
    for (const MusicRow &r : rows)
        if (!r.partial_file.isEmpty())
            kept.insert(QFileInfo(r.partial_file).absoluteFilePath());
    for (const QString &folder : folders)
        platform::files::removeStaleTemporaryFiles(folder, kStaleTemporaryFileAgeSec, kept);
    if (_options.concurrent_downloads > 1)
        run_several(rows);
    else
        run_one_at_a_time(rows);
}

QList<MusicRow> Music_Download_Thread::named_rows() const
{
    QList<MusicRow> rows = _music_rows;
    const QString pattern = _options.file_name_pattern;
    if (pattern == QLatin1String(file_name_pattern::kDefault))
        return rows; // the default name, which every row has
    const QString problem = file_name_pattern::problem(pattern);
    if (!problem.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                                    "The file name pattern \"%1\" is not used, since %2; the songs "
                                    "get the default name")
                                    .arg(pattern, problem);
        return rows;
    }
    // {index} is the row's place in the table, so that a retry of a row gives it the name its first run did.
    int places = _options.table_rows;
    for (const MusicRow &r : rows)
        places = std::max(places, r.pattern_place() + 1);
    const int width = file_name_pattern::indexWidth(places);
    for (MusicRow &r : rows) {
        QString why;
        r.file_stem = file_name_pattern::stem(pattern, r, r.pattern_place() + 1, width, &why);
        if (r.file_stem.isEmpty())
            qWarning().noquote() << QStringLiteral(
                                        "The file name pattern \"%1\" gives %2 - %3 no name, since "
                                        "%4; it gets the default name")
                                        .arg(pattern, r.title, r.author, why);
    }
    return rows;
}

void Music_Download_Thread::keep_temporaries(const QSet<QString> &paths)
{
    for (const QString &path : paths)
        _kept_temporaries.insert(QFileInfo(path).absoluteFilePath());
}

MusicDownLoad::PartialStarted Music_Download_Thread::partial_started(const MusicRow &r)
{
    return [this, index = r.index](const QString &temporary, const QByteArray &validator) {
        Q_EMIT _signal_partial(index, temporary, validator);
    };
}

bool Music_Download_Thread::already_saved(const MusicRow &r) const
{
    if (!_options.skip_existing)
        return false;
    const QFileInfo song(_music_download->SongFilePath(r, QStringLiteral(".mp3")));
    return song.isFile() && song.size() > 0;
}

void Music_Download_Thread::fail(const MusicRow &r, const SongFailure &failure)
{
    Q_EMIT _signal_failure(r.index, failure);
    Q_EMIT _signal2(r.index, download_status::code(DownloadStatus::Failed));
}

void Music_Download_Thread::progress(int ended)
{
    // Divide first, then scale, both in double: 29 of 50 gives 57.
    Q_EMIT _signal(int(double(ended) / double(_music_rows.size()) * 100.0));
}

bool Music_Download_Thread::save_lyrics(const MusicRow &r)
{
    Q_EMIT _signal2(r.index, download_status::code(DownloadStatus::Lyrics));
    SongFailure failure;
    if (_music_download->DownLoadLrc(r, _options.lrc_encoding, &failure))
        return true;
    fail(r, failure);
    return false;
}

void Music_Download_Thread::report_saved(const MusicRow &r, const QString &path, int ended)
{
    Q_EMIT _signal_saved(r.index, path);
    Q_EMIT _signal2(r.index, download_status::code(DownloadStatus::Done));
    progress(ended);
}

void Music_Download_Thread::finish_saved(const MusicRow &r, int ended)
{
    if (!save_lyrics(r))
        return;
    const QString path = _music_download->SongFilePath(r, QStringLiteral(".mp3"));
    if (_options.write_tags)
        TagSavedSong(path, r);
    report_saved(r, path, ended);
}

void Music_Download_Thread::finish_skipped(const MusicRow &r, int ended)
{
    SongFailure failure;
    if (!QFileInfo(_music_download->SongFilePath(r, QStringLiteral(".lrc"))).isFile() &&
        !_music_download->DownLoadLrc(r, _options.lrc_encoding, &failure)) {
        fail(r, failure);
        return;
    }
    Q_EMIT _signal_saved(r.index, _music_download->SongFilePath(r, QStringLiteral(".mp3")));
    Q_EMIT _signal2(r.index, download_status::code(DownloadStatus::FoundSaved));
    progress(ended);
}

void Music_Download_Thread::run_one_at_a_time(const QList<MusicRow> &rows)
{
    for (int k = 0; k < rows.size(); ++k) {
        if (isInterruptionRequested())
            return;
        const MusicRow &r = rows[k];
        if (already_saved(r)) {
            finish_skipped(r, k + 1);
            continue;
        }
        Q_EMIT _signal2(r.index, download_status::code(DownloadStatus::Song));
        SongFailure failure;
        if (_music_download->DownLoadMusic(r, &failure, partial_started(r)) != 0) {
            fail(r, failure);
            continue;
        }
        finish_saved(r, k + 1);
    }
}

void Music_Download_Thread::run_several(const QList<MusicRow> &rows)
{
    const int most = _options.concurrent_downloads;
    platform::HttpTransfers transfers(most);
    // The tag steps run beside the loop (a cover may take up to its own bound to come), so that the songs in
    // flight are driven on meanwhile; at most N of them at once.
    const StopAsked stopped = [this] { return isInterruptionRequested(); };
    std::mutex guard; // `ended` and `writing`, and the order of the progress values
    // The rows not yet started, in their order: a row whose file is being written waits here while the rows
    // after it start.
    QList<int> waiting;
    for (int k = 0; k < rows.size(); ++k)
        waiting.append(k);
    int ended = 0;         // rows that have ended, whatever their outcome
    QSet<QString> writing; // the song files of the rows in flight or being tagged, as Windows names them
    // Last, so that it is gone (every tag step ended) before what its jobs use.
    TagSteps tagging(most);
    std::function<void()> startMore;
    std::function<void(const std::shared_ptr<SongTransfer> &, const MusicRow &, const QString &,
                       const QString &)>
        transfer;
    startMore = [&] {
        for (int i = 0; i < waiting.size() && transfers.running() < most && !isInterruptionRequested();) {
            const MusicRow &r = rows[waiting[i]];
            const QString path = _music_download->SongFilePath(r, QStringLiteral(".mp3"));
            // Two names that Windows takes for one file are one file on every system: the later row waits,
            // so that it still writes last (and so does every later row of that name: its file is in use
            // too).
            const QString file = platform::files::windowsKey(path);
            {
                const std::lock_guard<std::mutex> lock(guard);
                if (writing.contains(file)) {
                    ++i; // started once that row has ended
                    continue;
                }
            }
            waiting.removeAt(i);
            if (already_saved(r)) {
                const std::lock_guard<std::mutex> lock(guard);
                finish_skipped(r, ++ended);
                continue;
            }
            Q_EMIT _signal2(r.index, download_status::code(DownloadStatus::Song));
            auto song = std::make_shared<SongTransfer>(*_music_download, r, partial_started(r));
            if (!song->request()) {
                SongFailure failure;
                song->finish(nullptr, &failure);
                const std::lock_guard<std::mutex> lock(guard);
                ++ended;
                fail(r, failure);
                continue;
            }
            const std::lock_guard<std::mutex> lock(guard);
            writing.insert(file);
            transfer(song, r, path, file);
        }
    };
    transfer = [&](const std::shared_ptr<SongTransfer> &song, const MusicRow &r, const QString &path,
                   const QString &file) {
        transfers.start(
            *song->request(), [song](const platform::HttpResponse &head) { return song->onHead(head); },
            [song](const char *data, qsizetype size) { return song->onPiece(data, size); },
            [&, song, r, path, file](const platform::HttpResponse &response) {
                SongFailure failure;
                const int result = song->finish(&response, &failure);
                if (song->restart()) { // the rest could not be had: the song whole, at once
                    MusicRow whole = r;
                    whole.partial_validator.clear();
                    transfer(std::make_shared<SongTransfer>(*_music_download, whole, partial_started(whole)),
                             whole, path, file);
                    return;
                }
                if (result != 0) {
                    const std::lock_guard<std::mutex> lock(guard);
                    writing.remove(file);
                    ++ended;
                    fail(r, failure);
                } else if (!_options.write_tags) {
                    const std::lock_guard<std::mutex> lock(guard);
                    writing.remove(file);
                    finish_saved(r, ++ended);
                } else if (save_lyrics(r)) {
                    tagging.start([&, r, path, file] {
                        TagSavedSong(path, r, stopped);
                        const std::lock_guard<std::mutex> lock(guard);
                        writing.remove(file);
                        report_saved(r, path, ++ended);
                    });
                } else {
                    const std::lock_guard<std::mutex> lock(guard);
                    writing.remove(file);
                    ++ended;
                }
                startMore();
            });
    };
    startMore();
    for (;;) {
        transfers.run();
        if (waiting.isEmpty() || isInterruptionRequested())
            break;
        // The rows left wait for rows of their names being tagged: once those have ended, they start.
        tagging.waitForDone(platform::kWaitPassMs);
        startMore();
    }
}
