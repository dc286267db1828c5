#pragma once
// Stand-ins of the two playlist web sites, each on a Server of its own or sharing one:
// - KuGouSite serves collection pages at "/yy/special/single/<id>.html";
// - MiGuSite serves playlist pages at "/v3/music/playlist/<id>?page=<n>".
// A page is answered with any status and body, or by a handler of the test's own (stalls, trickles, cuts,
// redirects: the fault helpers of standin.h). Pages not set answer 404 with an empty body. Ids are matched
// after percent-decoding. The page texts are built by the helpers below, in the sites' own markup.
#include "standin.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

namespace standin {

class KuGouSite
{
public:
    explicit KuGouSite(Server &server);
    KuGouSite(const KuGouSite &) = delete;
    KuGouSite &operator=(const KuGouSite &) = delete;

    QString url() const; // the site's root, for SONVIRE_KUGOU_URL

    void setPage(const QString &id, int status, std::string body);
    void setPage(const QString &id, const Handler &handler);

private:
    struct Pages;
    Server &server_;
    std::shared_ptr<Pages> pages_; // shared with the route, which may outlive this object
};

class MiGuSite
{
public:
    explicit MiGuSite(Server &server);
    MiGuSite(const MiGuSite &) = delete;
    MiGuSite &operator=(const MiGuSite &) = delete;

    QString url() const; // the site's root, for SONVIRE_MIGU_URL

    // `page` is the value of the "page" parameter, counted from 1.
    void setPage(const QString &playlistId, int page, int status, std::string body);
    void setPage(const QString &playlistId, int page, const Handler &handler);

private:
    struct Pages;
    Server &server_;
    std::shared_ptr<Pages> pages_;
};

// ---- Page texts ------------------------------------------------------------------------------------------

// One KuGou song entry, on one line without a line end.
std::string kugouEntry(const QString &id, const QString &title = QStringLiteral("歌手 - 歌名"));
// A KuGou collection page that lists `ids`, one entry per line, inside the page's usual surroundings.
std::string kugouPage(const QStringList &ids);

// One MiGu song entry, on one line without a line end.
std::string miguEntry(const QString &songId, const QString &title = QStringLiteral("歌名"));
// A MiGu pager line: one link per text in `linkTexts` ("1", "2", "下一页"...), all on one line.
std::string miguPager(const QString &playlistId, const QStringList &linkTexts);
// A MiGu playlist page: the song entries of `songIds`, one per line, then the pager line when `pagerLinks`
// is not empty.
std::string miguPage(const QString &playlistId, const QStringList &songIds,
                     const QStringList &pagerLinks = {});

// ---- Demo playlists --------------------------------------------------------------------------------------

// The demo's playlists, of songs of the demo catalogue (demoCatalogue): the KuGou collection "2026" lists all
// 26 songs; the MiGu playlist "2026" lists 12 of them over two pages, then "100099", an id that no lookup
// finds.
void installDemoPlaylists(KuGouSite &kugou, MiGuSite &migu);

} // namespace standin
