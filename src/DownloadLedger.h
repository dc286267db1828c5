#pragma once
// What the window knows about the downloads of the rows it shows: which worker's reports still belong to the
// result table, each row's last status and why it failed, and which failed rows are free to be retried.
//
// Generations: a table fill that shows other songs (after a fresh search) starts a new generation, and every
// worker handed rows before it is stale from then on: its statuses and progress no longer change the table
// or the progress bar, while its songs still save. A fill that only appends the next page keeps the
// generation, since every earlier row still shows the song it showed; like the status column, the rows'
// statuses start empty again.
//
// Tickets: each worker gets one when it is handed its rows. A row stays held by the ticket from then until
// the worker reports its end (download_status::ends: failed, done, or found saved) or finishes without
// reaching it. A failed row is retryable while no worker of the current generation holds it, so a retry never
// queues a row that is already waiting.
#include "downloader/DownloadStatus.h"
#include "downloader/SongFailure.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

class DownloadLedger
{
public:
    // A fill of `rows` rows; `same_songs` when the rows shown before still show the same songs (next page).
    void fill(int rows, bool same_songs);

    // Rows handed to a new worker. `without_record` are those among them that went out empty, because the
    // table shows records that the lookup client no longer holds. Returns the worker's ticket.
    int hand_out(const QList<int> &rows, const QList<int> &without_record);
    // Whether the rows of `ticket` are still the ones shown.
    bool current(int ticket) const;
    // The worker of `ticket` reports `status` for `row`; true when the table is to show it.
    bool report_status(int ticket, int row, int status);
    // The worker of `ticket` says why `row` failed (before its -1). A row handed out without its record gets
    // the reason RecordGone. True when the row is shown.
    bool report_failure(int ticket, int row, SongFailure &failure);
    // The worker of `ticket` has the song of `row` on disk at `path` (saved, or found saved). True when the
    // row is shown.
    bool report_saved(int ticket, int row, const QString &path);
    // The worker of `ticket` has ended; the rows it did not reach are no longer held.
    void finished(int ticket);

    // The song file that a worker of this table reported for the row; empty when none did.
    QString saved_file(int row) const { return saved_.value(row); }
    // Why the row's last status was a failure; empty when it was none.
    QString reason(int row) const;
    // The rows whose last status is a failure and that no worker of this table holds, ascending.
    QList<int> failed_rows() const;
    bool has_failed_rows() const { return retryable_ > 0; }

private:
    struct Ticket
    {
        quint64 generation = 0;
        QSet<int> held;
        QSet<int> without_record;
    };
    bool retryable(int row) const { return status_[row] == DownloadStatus::Failed && held_[row] == 0; }
    // Applies `change` to `row`, keeping the count of retryable rows.
    template <typename Change> void update(int row, Change change);
    void release(Ticket &ticket, int row);

    quint64 generation_ = 0;
    int next_ticket_ = 1;
    QHash<int, Ticket> tickets_;
    QVector<std::optional<DownloadStatus>> status_; // nullopt: none yet
    QVector<int> held_;
    QHash<int, QString> reasons_;
    QHash<int, QString> saved_;
    int retryable_ = 0;
};
