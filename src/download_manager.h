#pragma once
// The downloads of the rows a window shows, without the window: the manager builds each run's rows from the
// lookup client's records, starts its worker (Music_Download_Thread) with a client of its own, a copy of
// the window's download settings whose folder only that worker writes (SetDownLoadPath), so that no object
// is shared across threads, keeps the ledger (DownloadLedger: tickets, statuses, reasons, saved files) and
// the workers until they have finished, and says what the table and the menus are to show. The window only
// wires its slots to these signals.
//
// Kept across restarts: once keep_unfinished() has claimed the program folder's list of unfinished downloads
// (DownloadList), the rows that each run has not ended (done, found saved, or failed for a reason other than
// the stop) are in that file, with the temporary file of a song cut in the middle. A run's start writes it at
// once, the ends of rows and the songs that start at most every kSaveIntervalMs (or four times the last
// write's time, up to 10 s, for a list so long that its writing takes more than 62 ms), and stop() once more
// after the workers' last reports, and waits for it. A run that ends without being stopped leaves it. The
// file is written on a thread of its own, so that the window never waits for a long list: it is handed what
// to keep, and writes the latest it was handed.
#include "DownloadLedger.h"
#include "download_list.h"
#include "downloader/DownloadStatus.h"
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class DownloadManager : public QObject
{
    Q_OBJECT

public:
    explicit DownloadManager(QObject *parent = nullptr);
    // Stops and waits for every worker (stop()).
    ~DownloadManager() override;

    // A table fill of `rows` rows; `same_songs` when the rows shown before still show the same songs.
    void fill(int rows, bool same_songs) { ledger_.fill(rows, same_songs); }

    // A run of the table's rows `indices` (ascending): each with its record of `client` when
    // `records_match` and the client holds one, else empty (its address null, so that the worker fails it
    // instead of saving another song under it; `shown_name(row)` then names it in the log). The worker
    // writes into `folder` with `options`. Returns the started worker.
    Music_Download_Thread *start(const QList<int> &indices, const MusicDownLoad &client, bool records_match,
                                 const QString &folder, const SongFileOptions &options,
                                 const std::function<QString(int row)> &shown_name);
    // Continues `runs` (the runs kept by an earlier process, as keep_unfinished() returned them) in the
    // table's rows from 0 on, one for each of their rows in order: each run with its own folder and options,
    // each row named by its first place. Runs that follow one another with the same folder and options go
    // to one worker, and the list is written once for all. Returns the last worker started (null: none).
    Music_Download_Thread *resume(const QList<KeptRun> &runs, const MusicDownLoad &client);
    // Asks every live worker to stop, then waits for each and deletes it; the list then keeps what they left.
    void stop();

    static constexpr int kSaveIntervalMs = 250;
    // Claims the list of unfinished downloads of `folder` (empty: the working folder) and returns the runs
    // that an earlier process left in it, which the list goes on keeping until resume() takes them up or
    // discard_unfinished() gives them up. None when another copy of the program holds the list.
    QList<KeptRun> keep_unfinished(const QString &folder = QString());
    // Gives up the runs that keep_unfinished() returned: their temporary files are removed, and they leave
    // the list.
    void discard_unfinished();

    const DownloadLedger &ledger() const { return ledger_; }
    // Every worker started and not yet finished, in order of start.
    QList<Music_Download_Thread *> workers() const { return workers_; }

Q_SIGNALS:
    // The progress bar's value, of a worker whose rows are still shown.
    void progress(int value);
    // The status of a shown row, as DownloadStatus code.
    void status(int row, int status);
    // The song of a shown row is on disk (ledger().saved_file(row)).
    void saved(int row);
    // What the ledger holds may have changed: the failed rows, the held ones.
    void changed();
    // Why a song failed, for the log (of every worker, its rows shown or not).
    void failed(const SongFailure &failure);

private:
    // Starts a worker of `rows` and adds them to the list. `temporaries`: the kept partial files that its
    // cleanup spares, for a caller that launches several and then writes the list itself; null: those of
    // now, and the list is written at once.
    Music_Download_Thread *launch(MusicDownLoad client, const QList<MusicRow> &rows,
                                  const QList<int> &without_record, const QHash<int, QString> &shown_names,
                                  const QString &folder, const SongFileOptions &options,
                                  const QSet<QString> *temporaries = nullptr);
    // Turns the reports of `worker`, which holds `ticket`, into this manager's signals and ledger.
    void watch(Music_Download_Thread *worker, int ticket, const QHash<int, QString> &shown_names);
    // The list of unfinished downloads: handed to the writer at once, or within kSaveIntervalMs.
    void save_now();
    void save_soon();
    // Waits until the writer has written what it was handed.
    void wait_for_list();
    void write_lists();
    QSet<QString> kept_temporaries() const;

    // What the list keeps of a run: its rows not yet ended, by their row in the table.
    struct Kept
    {
        QString folder;
        SongFileOptions options;
        QMap<int, MusicRow> rows;
        QSet<int> stopped; // rows whose failure was the stop: still unfinished
    };

    DownloadLedger ledger_;
    QList<Music_Download_Thread *> workers_;
    // Each worker's own client, for its life.
    QHash<Music_Download_Thread *, std::shared_ptr<MusicDownLoad>> clients_;
    std::unique_ptr<DownloadList> list_;
    QList<KeptRun> left_;  // what an earlier process left, until taken up or given up
    QMap<int, Kept> kept_; // by ticket, in order of start
    QTimer save_timer_;
    bool stopping_ = false;

    // The writer of the list (write_lists()), started with the list, and what it is to write next.
    struct ToWrite
    {
        DownloadList *list;
        QList<KeptRun> runs;
    };
    std::mutex write_mutex_;
    std::condition_variable write_wake_;
    std::optional<ToWrite> to_write_;
    bool writing_ = false;
    bool closing_ = false;
    std::atomic<qint64> last_write_ms_{0};
    std::thread writer_;
};
