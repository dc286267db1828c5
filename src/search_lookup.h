#pragma once
// One lookup of the search page on a thread of its own, so that the window keeps painting and answering
// while the service is slow or silent.
//
// It works on a copy of the window's lookup client (its address and bounds), given the records the window's
// client holds for a further page and none for a fresh search, so that the client's own log line counts
// every record held, as it does for a lookup in place. Once the thread has ended, the window takes the copy's
// records and page counter (take_into) unless the lookup was cancelled; then nothing of it is kept and the
// window's client, table and page counter stay as they were. Cancelling is QThread::requestInterruption: it
// stops the exchange in flight within the HTTP client's wait pass.
#include "downloader/MusicDownLoad.h"

#include <QPair>
#include <QString>
#include <QThread>

class SearchLookup : public QThread
{
    Q_OBJECT
public:
    // A fresh search (`further_page` false) or the page `page` after the records `window_client` holds.
    SearchLookup(const MusicDownLoad &window_client, bool further_page, int page, const QString &filter,
                 const QString &type, const QString &input);

    bool further_page() const { return further_page_; }
    // After the thread has ended: the client's result pair, and how many records this page brought.
    QPair<int, QString> result() const { return result_; }
    int records_before() const { return records_before_; }
    int records_added() const { return client_.music_title.size() - records_before_; }
    // After the thread has ended: gives `window_client` the records and page counter of this lookup.
    void take_into(MusicDownLoad &window_client);

protected:
    void run() override;

private:
    MusicDownLoad client_;
    const bool further_page_;
    const QString filter_;
    const QString type_;
    int records_before_ = 0;
    QPair<int, QString> result_{0, QString()};
};
