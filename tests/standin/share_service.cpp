#include "share_service.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QUrl>

namespace standin {

namespace {

const std::string kHtml = "text/html; charset=utf-8";

std::string frameTag(const std::string &name, const std::string &src)
{
    return "<iframe class=\"ifr2\" name=\"" + name + "\" src=\"" + src +
           "\" frameborder=\"0\" scrolling=\"no\"></iframe>";
}

QString hexOf(const std::string &id, const char *salt)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(salt) + QByteArray::fromStdString(id), QCryptographicHash::Sha1)
            .toHex()
            .left(16));
}

QList<QPair<QString, QString>> formFields(const std::string &body)
{
    QList<QPair<QString, QString>> fields;
    for (QByteArray pair : QByteArray::fromStdString(body).split('&')) {
        pair.replace('+', ' ');
        const int eq = pair.indexOf('=');
        fields.append({QUrl::fromPercentEncoding(pair.left(eq)),
                       eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1))});
    }
    return fields;
}

std::string queryOf(const httplib::Request &req)
{
    const size_t question = req.target.find('?');
    return question == std::string::npos ? std::string() : req.target.substr(question + 1);
}

} // namespace

struct ShareService::Impl
{
    struct Share
    {
        std::string id;
        ShareOptions options;
        QString target;
        QString frameToken; // query of the real frame's path
        QString sign;
        QString fileToken; // the ajax answer's "url"
    };

    Server *server = nullptr;
    mutable QMutex mutex;
    QHash<QString, Share> shares; // by id
    QSet<QString> sessions;
    int nextSession = 1;

    const Share *byId(const std::string &id) const
    {
        const auto it = shares.constFind(QString::fromStdString(id));
        return it == shares.constEnd() ? nullptr : &*it;
    }
    template <typename Pred> const Share *find(Pred pred) const
    {
        for (const Share &s : shares)
            if (pred(s))
                return &s;
        return nullptr;
    }

    bool hasSession(const httplib::Request &req) const
    {
        const QString cookies = QString::fromStdString(req.get_header_value("Cookie"));
        for (const QString &cookie : cookies.split(QLatin1Char(';'))) {
            const QString c = cookie.trimmed();
            if (c.startsWith(QLatin1String("sid=")) && sessions.contains(c.mid(4)))
                return true;
        }
        return false;
    }

    std::string sharePage(const Share &share) const
    {
        std::string page = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>" + share.id +
                           ".zip - 文件分享</title></head>\n<body>\n<div class=\"d\">\n";
        // A frame split over lines never matches; real pages carry such noise too.
        page += "<iframe class=\"ifr2\" name=\"split\"\n src=\"/fn?split\" frameborder=\"0\" "
                "scrolling=\"no\"></iframe>\n";
        for (int i = 0; i < share.options.frames; ++i) {
            const std::string src =
                i == 1 ? "/fn?" + share.frameToken.toStdString() : "/fn?decoy" + std::to_string(i);
            page += frameTag(std::to_string(1000 + i), src) + "\n";
        }
        page += "</div>\n</body>\n</html>\n";
        return page;
    }

    void onSharePage(const std::string &id, const httplib::Request &req, httplib::Response &res)
    {
        QMutexLocker lock(&mutex);
        const Share *share = byId(id);
        if (!share)
            return reply(res, 404, "<html><body>文件取消分享了</body></html>", kHtml);
        if (!hasSession(req)) {
            const QString sid = QString::number(nextSession++);
            sessions.insert(sid);
            res.set_header("Set-Cookie", ("sid=" + sid + "; Path=/").toStdString());
        }
        if (share->options.sharePageStatus != 200)
            return reply(res, share->options.sharePageStatus, "<html><body>error</body></html>", kHtml);
        reply(res, 200, share->options.sharePage.value_or(sharePage(*share)), kHtml);
    }

    void onFramePage(const httplib::Request &req, httplib::Response &res)
    {
        QMutexLocker lock(&mutex);
        const QString token = QString::fromStdString(queryOf(req));
        const Share *share = find([&](const Share &s) { return s.frameToken == token; });
        if (!share)
            return reply(res, 404, "<html><body>not found</body></html>", kHtml);
        const QUrl referer(QString::fromStdString(req.get_header_value("Referer")));
        if (!hasSession(req) || referer.path() != QLatin1Char('/') + QString::fromStdString(share->id))
            return reply(res, 403, "<html><body>forbidden</body></html>", kHtml);
        if (share->options.framePageStatus != 200)
            return reply(res, share->options.framePageStatus, "<html><body>error</body></html>", kHtml);
        reply(res, 200, share->options.framePage.value_or(framePageFor(share->sign)), kHtml);
    }

    void onAjax(const httplib::Request &req, httplib::Response &res)
    {
        QMutexLocker lock(&mutex);
        const auto fields = formFields(req.body);
        const QString sign = fields.size() == 2 ? fields[1].second : QString();
        const Share *share = find([&](const Share &s) { return s.sign == sign; });
        const bool formOk = fields.size() == 2 &&
                            fields[0] == qMakePair(QStringLiteral("action"), QStringLiteral("downprocess")) &&
                            fields[1].first == QLatin1String("sign") &&
                            req.get_header_value("Content-Type") == "application/x-www-form-urlencoded";
        if (!share || !formOk)
            return reply(res, 200, R"({"zt":0,"inf":"sign error"})", "application/json");
        const std::string frameUrl =
            server->baseUrl().toStdString() + "/fn?" + share->frameToken.toStdString();
        if (!hasSession(req) || req.get_header_value("Referer") != frameUrl)
            return reply(res, 403, "forbidden");
        if (share->options.ajaxStatus != 200)
            return reply(res, share->options.ajaxStatus, "error");
        Json answer = Json::object();
        answer["zt"] = 1;
        answer["dom"] = server->baseUrl().toStdString();
        answer["url"] = share->fileToken.toStdString();
        answer["inf"] = 0;
        reply(res, 200, share->options.ajaxAnswer.value_or(answer.dump()), "text/html; charset=utf-8");
    }

    // "/file/?<token>" redirects to "/file/?<token>&hop=1" ... and the last hop to the target.
    void onFile(const httplib::Request &req, httplib::Response &res)
    {
        QMutexLocker lock(&mutex);
        const QString query = QString::fromStdString(queryOf(req));
        const QString token = QLatin1Char('?') + query.section(QLatin1Char('&'), 0, 0);
        const Share *share = find([&](const Share &s) { return s.fileToken == token; });
        if (!share)
            return reply(res, 404, "not found");
        const int hop =
            query.contains(QLatin1String("&hop=")) ? query.section(QLatin1String("&hop="), 1).toInt() : 0;
        const bool refererOk =
            hop > 0 || req.get_header_value("Referer") ==
                           server->baseUrl().toStdString() + "/fn?" + share->frameToken.toStdString();
        if (!hasSession(req) || !refererOk)
            return reply(res, 403, "forbidden");
        const int hops = qMax(1, share->options.redirects);
        const std::string next = hop + 1 >= hops
                                     ? share->target.toStdString()
                                     : "/file/" + token.toStdString() + "&hop=" + std::to_string(hop + 1);
        redirect(res, 302, next);
        // With a body, as real servers send: only the final answer's status and address may count.
        res.set_content("<html><body><a href=\"" + next + "\">moved</a></body></html>", kHtml);
    }
};

ShareService::ShareService(Server &server) : d(std::make_shared<Impl>())
{
    d->server = &server;
    // The routes hold the state, not the service object, so a late request never sees a dead service.
    std::weak_ptr<Impl> weak = d;
    auto bind = [weak](auto member) {
        return [weak, member](const httplib::Request &req, httplib::Response &res) {
            if (const std::shared_ptr<Impl> d = weak.lock())
                ((*d).*member)(req, res);
            else
                res.status = 503;
        };
    };
    // Added first, so the fixed paths below win over it.
    server.get("/([^/]+)", [weak](const httplib::Request &req, httplib::Response &res) {
        if (const std::shared_ptr<Impl> d = weak.lock())
            d->onSharePage(req.matches[1].str(), req, res);
        else
            res.status = 503;
    });
    server.get("/fn", bind(&Impl::onFramePage));
    server.post("/ajaxm\\.php", bind(&Impl::onAjax));
    server.get("/file/", bind(&Impl::onFile));
}

ShareService::~ShareService() = default;

QString ShareService::baseUrl() const
{
    return d->server->baseUrl();
}

QString ShareService::shareFile(const std::string &id, const QByteArray &body, ShareOptions options)
{
    const std::string path = "/files/" + id + ".zip";
    const std::string data = body.toStdString();
    const int status = options.fileStatus;
    std::weak_ptr<Impl> weak = d;
    d->server->get(path, [weak, data, status](const httplib::Request &req, httplib::Response &res) {
        const std::shared_ptr<Impl> d = weak.lock();
        if (!d)
            return reply(res, 503, "");
        QMutexLocker lock(&d->mutex);
        if (!d->hasSession(req))
            return reply(res, 403, "forbidden");
        reply(res, status, data, "application/zip");
    });
    return shareTarget(id, d->server->url(path), std::move(options));
}

QString ShareService::shareTarget(const std::string &id, const QString &targetUrl, ShareOptions options)
{
    Impl::Share share;
    share.id = id;
    share.options = std::move(options);
    share.target = targetUrl;
    share.frameToken = QStringLiteral("f") + hexOf(id, "frame");
    share.sign = hexOf(id, "sign") + QStringLiteral("_a+b/c=");
    share.fileToken = QStringLiteral("?d") + hexOf(id, "file");
    QMutexLocker lock(&d->mutex);
    d->shares.insert(QString::fromStdString(id), share);
    return d->server->url("/" + id);
}

QString ShareService::mirrorSharePage(Server &other, const std::string &id)
{
    std::weak_ptr<Impl> weak = d;
    other.get("/" + id, [weak, id](const httplib::Request &req, httplib::Response &res) {
        if (const std::shared_ptr<Impl> d = weak.lock())
            d->onSharePage(id, req, res);
        else
            res.status = 503;
    });
    return other.url("/" + id);
}

QString ShareService::framePath(const std::string &id) const
{
    QMutexLocker lock(&d->mutex);
    const Impl::Share *share = d->byId(id);
    return share ? QStringLiteral("/fn?") + share->frameToken : QString();
}

QString ShareService::sign(const std::string &id) const
{
    QMutexLocker lock(&d->mutex);
    const Impl::Share *share = d->byId(id);
    return share ? share->sign : QString();
}

QString ShareService::fileUrl(const std::string &id) const
{
    QMutexLocker lock(&d->mutex);
    const Impl::Share *share = d->byId(id);
    return share ? d->server->baseUrl() + QStringLiteral("/file/") + share->fileToken : QString();
}

QString ShareService::finalUrl(const std::string &id) const
{
    QMutexLocker lock(&d->mutex);
    const Impl::Share *share = d->byId(id);
    return share ? share->target : QString();
}

int ShareService::sessionsIssued() const
{
    QMutexLocker lock(&d->mutex);
    return d->sessions.size();
}

std::string ShareService::framePageFor(const QString &sign)
{
    return "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"></head>\n<body>\n"
           "<div id=\"go\"></div>\n<script type=\"text/javascript\">\n"
           "var ajaxdata = '?ctdf';\n"
           "$.ajax({\n"
           "\ttype : 'post',\n"
           "\turl : '/ajaxm.php',\n"
           "\tdata : { 'action':'downprocess','signs':ajaxdata,'sign':'" +
           sign.toStdString() +
           "','ves':1 },\n"
           "\tdataType : 'json',\n"
           "\tsuccess:function(msg){ document.getElementById('go').innerHTML = msg.dom + '/file/' + msg.url; "
           "}\n"
           "});\n</script>\n</body>\n</html>\n";
}

} // namespace standin
