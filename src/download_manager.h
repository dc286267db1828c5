#pragma once
// The downloads of the rows a window shows, without the window: the manager builds each run's rows from the
// lookup client's records, starts its worker (Music_Download_Thread) with a client of its own, a copy of
// the window's download settings whose folder only that worker writes (SetDownLoadPath), so that no object
// is shared across threads, keeps the ledger (DownloadLedger: tickets, statuses, reasons, saved files) and
// the workers until they have finished, and says what the table and the menus are to show. The window only
// wires its slots to these signals.
#include "DownloadLedger.h"
#include "downloader/DownloadStatus.h"
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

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
    // Asks every live worker to stop, then waits for each and deletes it.
    void stop();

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
    // Turns the reports of `worker`, which holds `ticket`, into this manager's signals and ledger.
    void watch(Music_Download_Thread *worker, int ticket, const QHash<int, QString> &shown_names);

    DownloadLedger ledger_;
    QList<Music_Download_Thread *> workers_;
    // Each worker's own client, for its life.
    QHash<Music_Download_Thread *, std::shared_ptr<MusicDownLoad>> clients_;
};
