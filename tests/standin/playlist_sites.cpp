// The KuGou and MiGu web sites, as far as the playlist readers see them.
#include "playlist_sites.h"

#include <QMutex>
#include <QMutexLocker>

namespace standin {

namespace {

const std::string htmlType = "text/html; charset=utf-8";

Handler fixedPage(int status, std::string body)
{
    return [status, body = std::move(body)](const httplib::Request &, httplib::Response &res) {
        reply(res, status, body, htmlType);
    };
}

// Answers with the handler of `key`, or 404 with an empty body.
template <typename Key>
void answer(QMutex &mutex, const QMap<Key, Handler> &handlers, const Key &key, const httplib::Request &req,
            httplib::Response &res)
{
    Handler handler;
    {
        QMutexLocker lock(&mutex);
        handler = handlers.value(key);
    }
    if (handler)
        handler(req, res);
    else
        reply(res, 404, std::string(), htmlType);
}

std::string escapeHtml(const QString &text)
{
    return text.toHtmlEscaped().toStdString();
}

} // namespace

// ---- KuGou -----------------------------------------------------------------------------------------------

struct KuGouSite::Pages
{
    QMutex mutex;
    QMap<QString, Handler> byId;
};

KuGouSite::KuGouSite(Server &server) : server_(server), pages_(std::make_shared<Pages>())
{
    std::weak_ptr<Pages> pages = pages_;
    server_.get(R"(/yy/special/single/(.+)\.html)",
                [pages](const httplib::Request &req, httplib::Response &res) {
                    const auto p = pages.lock();
                    if (!p)
                        return reply(res, 404, std::string(), htmlType);
                    answer(p->mutex, p->byId, QString::fromStdString(req.matches[1].str()), req, res);
                });
}

QString KuGouSite::url() const
{
    return server_.baseUrl();
}

void KuGouSite::setPage(const QString &id, int status, std::string body)
{
    setPage(id, fixedPage(status, std::move(body)));
}

void KuGouSite::setPage(const QString &id, const Handler &handler)
{
    QMutexLocker lock(&pages_->mutex);
    pages_->byId.insert(id, handler);
}

// ---- MiGu ------------------------------------------------------------------------------------------------

struct MiGuSite::Pages
{
    QMutex mutex;
    QMap<QPair<QString, QString>, Handler> byPage; // (playlist id, page parameter as sent)
};

MiGuSite::MiGuSite(Server &server) : server_(server), pages_(std::make_shared<Pages>())
{
    std::weak_ptr<Pages> pages = pages_;
    server_.get(R"(/v3/music/playlist/(.+))", [pages](const httplib::Request &req, httplib::Response &res) {
        const auto p = pages.lock();
        if (!p)
            return reply(res, 404, std::string(), htmlType);
        const QPair<QString, QString> key{QString::fromStdString(req.matches[1].str()),
                                          QString::fromStdString(req.get_param_value("page"))};
        answer(p->mutex, p->byPage, key, req, res);
    });
}

QString MiGuSite::url() const
{
    return server_.baseUrl();
}

void MiGuSite::setPage(const QString &playlistId, int page, int status, std::string body)
{
    setPage(playlistId, page, fixedPage(status, std::move(body)));
}

void MiGuSite::setPage(const QString &playlistId, int page, const Handler &handler)
{
    QMutexLocker lock(&pages_->mutex);
    pages_->byPage.insert({playlistId, QString::number(page)}, handler);
}

// ---- Page texts ------------------------------------------------------------------------------------------

std::string kugouEntry(const QString &id, const QString &title)
{
    const std::string t = escapeHtml(title);
    const std::string i = id.toStdString();
    return "<li><a title=\"" + t + "\" hidefocus=\"true\" href=\"https://www.kugou.com/song/#hash=" + i +
           "\" data=\"" + i +
           "|0\"><input type=\"checkbox\"  class=\"cb checkItem\" checked=\"true\" id=\"chk_" + i +
           "\"><span class=\"text\"><i>" + t + "</i></span></a></li>";
}

std::string kugouPage(const QStringList &ids)
{
    std::string page = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>歌单</title></head>\n"
                       "<body>\n<div id=\"songs\" class=\"songList\">\n<ul>\n";
    for (const QString &id : ids)
        page += kugouEntry(id) + "\n";
    page += "</ul>\n</div>\n</body>\n</html>\n";
    return page;
}

std::string miguEntry(const QString &songId, const QString &title)
{
    const std::string t = escapeHtml(title);
    return "<a class=\"song-name-txt\" href=\"/v3/music/song/" + songId.toStdString() + "\" title=\"" + t +
           "\" target=\"_blank\">" + t + "</a>";
}

std::string miguPager(const QString &playlistId, const QStringList &linkTexts)
{
    std::string line = "<div class=\"page\">";
    int n = 0;
    for (const QString &text : linkTexts)
        line += "<a href=\"/v3/music/playlist/" + playlistId.toStdString() + "?page=" + std::to_string(++n) +
                "\">" + escapeHtml(text) + "</a>";
    return line + "</div>";
}

std::string miguPage(const QString &playlistId, const QStringList &songIds, const QStringList &pagerLinks)
{
    std::string page = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>歌单</title></head>\n"
                       "<body>\n<div class=\"songlist-body\">\n";
    for (const QString &id : songIds)
        page += "<div class=\"row\"><span class=\"song-name\">" + miguEntry(id) + "</span></div>\n";
    page += "</div>\n";
    if (!pagerLinks.isEmpty())
        page += miguPager(playlistId, pagerLinks) + "\n";
    page += "</body>\n</html>\n";
    return page;
}

// ---- Demo playlists --------------------------------------------------------------------------------------

void installDemoPlaylists(KuGouSite &kugou, MiGuSite &migu)
{
    QStringList all;
    for (const CatalogueSong &song : demoCatalogue().songs)
        all << song.id;
    kugou.setPage(QStringLiteral("2026"), 200, kugouPage(all));
    const QString id = QStringLiteral("2026");
    const QStringList pager{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("下一页")};
    migu.setPage(id, 1, 200, miguPage(id, all.mid(0, 6), pager));
    migu.setPage(id, 2, 200, miguPage(id, all.mid(6, 6) << QStringLiteral("100099"), pager));
}

} // namespace standin
