#include "DownloadLedger.h"

void DownloadLedger::fill(int rows, bool same_songs)
{
    if (same_songs) {
        held_.resize(rows);
    } else {
        ++generation_;
        held_.fill(0, rows);
    }
    status_.fill(std::nullopt, rows);
    reasons_.clear();
    saved_.clear();
    retryable_ = 0;
}

template <typename Change> void DownloadLedger::update(int row, Change change)
{
    if (row < 0 || row >= status_.size())
        return;
    const bool before = retryable(row);
    change();
    retryable_ += int(retryable(row)) - int(before);
}

int DownloadLedger::hand_out(const QList<int> &rows, const QList<int> &without_record)
{
    const int number = next_ticket_++;
    Ticket &ticket = tickets_[number];
    ticket.generation = generation_;
    for (const int row : rows) {
        if (row < 0 || row >= held_.size() || ticket.held.contains(row))
            continue;
        ticket.held.insert(row);
        update(row, [&] { ++held_[row]; });
    }
    for (const int row : without_record)
        ticket.without_record.insert(row);
    return number;
}

bool DownloadLedger::current(int ticket) const
{
    const auto it = tickets_.constFind(ticket);
    return it != tickets_.constEnd() && it->generation == generation_;
}

void DownloadLedger::release(Ticket &ticket, int row)
{
    if (ticket.held.remove(row))
        update(row, [&] { --held_[row]; });
}

bool DownloadLedger::report_status(int ticket, int row, int status)
{
    if (!current(ticket))
        return false;
    Ticket &t = tickets_[ticket];
    const std::optional<DownloadStatus> reported = download_status::of(status);
    update(row, [&] {
        status_[row] = reported;
        if (reported != DownloadStatus::Failed)
            reasons_.remove(row);
    });
    if (reported && download_status::ends(*reported))
        release(t, row);
    return true;
}

bool DownloadLedger::report_failure(int ticket, int row, SongFailure &failure)
{
    const auto it = tickets_.constFind(ticket);
    if (it != tickets_.constEnd() && it->without_record.contains(row) &&
        failure.kind == SongFailure::NoAddress)
        failure.kind = SongFailure::RecordGone;
    if (!current(ticket))
        return false;
    if (row >= 0 && row < status_.size())
        reasons_.insert(row, failure.reason());
    return true;
}

bool DownloadLedger::report_saved(int ticket, int row, const QString &path)
{
    if (!current(ticket) || row < 0 || row >= status_.size())
        return false;
    saved_.insert(row, path);
    return true;
}

void DownloadLedger::finished(int ticket)
{
    const auto it = tickets_.find(ticket);
    if (it == tickets_.end())
        return;
    if (it->generation == generation_) {
        const QSet<int> rows = it->held;
        for (const int row : rows)
            release(*it, row);
    }
    tickets_.erase(it);
}

QString DownloadLedger::reason(int row) const
{
    if (row < 0 || row >= status_.size() || status_[row] != DownloadStatus::Failed)
        return QString();
    return reasons_.value(row);
}

QList<int> DownloadLedger::failed_rows() const
{
    QList<int> rows;
    if (retryable_ == 0)
        return rows;
    for (int row = 0; row < status_.size(); ++row)
        if (retryable(row))
            rows.append(row);
    return rows;
}
