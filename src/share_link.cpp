#include "share_link.h"

#include "platform/form.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/settings.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

const QByteArray kAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6";
const QByteArray kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/97.0.4692.99 Safari/537.36 Edg/97.0.1072.69";

// Pages and answers are small; a service that stalls longer than this counts as unreachable.
constexpr long kConnectTimeoutMs = 10000;
constexpr long kTotalTimeoutMs = 30000;

// Cookies the service sets must come back in later steps and later resolutions, so one client serves the
// whole process. It is never destroyed: nothing is cleaned up when the process ends on a failure anyway.
platform::HttpClient &client()
{
    static platform::HttpClient *shared = new platform::HttpClient;
    return *shared;
}

platform::HttpRequest request(const QByteArray &method, const QString &url, const QString &referer)
{
    platform::HttpRequest r;
    r.method = method;
    r.url = url;
    r.headers.append({"accept-language", kAcceptLanguage});
    if (!referer.isNull())
        r.headers.append({"referer", platform::encodeIllegalUrlChars(referer)});
    r.headers.append({"user-agent", kUserAgent});
    r.connectTimeoutMs = kConnectTimeoutMs;
    r.totalTimeoutMs = kTotalTimeoutMs;
    return r;
}

bool answered(const platform::HttpResponse &response)
{
    return response.transportOk && response.status == 200;
}

[[noreturn]] void cannotConnect(QtMsgType level, const QString &address)
{
    const QString line = QLatin1String("Please check the net, Can not connect to ") + address;
    if (level == QtInfoMsg)
        qInfo().noquote() << line;
    else
        qCritical().noquote() << line;
    platform::process::exitNow(1);
}

[[noreturn]] void missing(const QString &line)
{
    qCritical().noquote() << line;
    platform::process::exitNow(1);
}

// Page text without its last character (a whole surrogate pair when it ends with one).
QString withoutLastCharacter(const QString &text, int from)
{
    int end = text.size() - 1;
    if (end > from && text.at(end).isLowSurrogate() && text.at(end - 1).isHighSurrogate())
        --end;
    return end > from ? text.mid(from, end - from) : QString();
}

} // namespace

QString get_web_data_sign(const QString &base_url)
{
    platform::log::configure();
    const platform::HttpResponse response = client().send(request("GET", base_url, QString()));
    if (!answered(response))
        cannotConnect(QtCriticalMsg, base_url);

    static const QRegularExpression frame(QStringLiteral(
        R"re(<iframe class="ifr2" name="(.*?)" src="(.*?)" frameborder="0" scrolling="no"></iframe>)re"));
    const QString page = QString::fromUtf8(response.body);
    QStringList sources;
    QRegularExpressionMatchIterator it = frame.globalMatch(page);
    while (it.hasNext() && sources.size() < 2)
        sources.append(it.next().captured(2));
    if (sources.size() < 2)
        missing(QStringLiteral("The share page has %1 matching frame(s), not the two it needs: %2")
                    .arg(sources.size())
                    .arg(base_url));
    qInfo().noquote() << "The first sign get success!";
    return sources.at(1);
}

RealSign get_real_sign(const QString &base_url)
{
    const QString frame_url = platform::settings::shareUrl() + get_web_data_sign(base_url);
    const platform::HttpResponse response = client().send(request("GET", frame_url, base_url));
    if (!answered(response))
        cannotConnect(QtInfoMsg, frame_url);

    const QString page = QString::fromUtf8(response.body);
    const int at = page.indexOf(QLatin1String("action"));
    if (at < 0)
        missing(QLatin1String("The frame page has no \"action\": ") + frame_url);
    const QString cut = withoutLastCharacter(page, at);

    static const QRegularExpression values(
        QStringLiteral("action':'(.*?)','signs':(.*?),'sign':'(.*?)','ves':1"));
    const QRegularExpressionMatch match = values.match(cut);
    if (!match.hasMatch())
        missing(QLatin1String("The frame page has no action and sign values: ") + frame_url);
    qInfo().noquote() << "The second sign get success!";
    return {match.captured(1), match.captured(3), frame_url};
}

QString get_file_download_url(const QString &base_url)
{
    const QString ajax_url = platform::settings::shareUrl() + QLatin1String("/ajaxm.php");
    const RealSign real = get_real_sign(base_url);

    platform::HttpRequest post = request("POST", ajax_url, real.frame_url);
    post.body = platform::form::encode(
        {{QStringLiteral("action"), real.action}, {QStringLiteral("sign"), real.sign}});
    const platform::HttpResponse ajax = client().send(post);
    if (!answered(ajax))
        cannotConnect(QtCriticalMsg, ajax_url);

    const std::optional<platform::json::Json> answer = platform::json::parse(ajax.body);
    if (!answer || !answer->is_object())
        missing(QLatin1String("The answer of ") + ajax_url + QLatin1String(" is not a JSON object."));
    std::optional<QString> dom, url;
    if (answer->contains("dom"))
        dom = platform::json::text((*answer)["dom"]);
    if (answer->contains("url"))
        url = platform::json::text((*answer)["url"]);
    if (!dom || !url)
        missing(QLatin1String("The answer of ") + ajax_url + QLatin1String(" has no text \"") +
                QLatin1String(!dom ? "dom" : "url") + QLatin1String("\"."));
    const QString file_url = *dom + QLatin1String("/file/") + *url;

    // Only the status and the address of the final answer count: the transfer stops before its body (the
    // package itself), which the installer fetches afterwards.
    long status = 0;
    QString finalUrl;
    bool headSeen = false;
    const platform::HttpResponse file = client().stream(
        request("GET", file_url, real.frame_url),
        [&](const platform::HttpResponse &head) {
            headSeen = true;
            status = head.status;
            finalUrl = head.finalUrl;
            return false;
        },
        [](const char *, qsizetype) { return false; });
    if (!headSeen || (!file.transportOk && !file.aborted) || status != 200)
        cannotConnect(QtCriticalMsg, file_url);
    qInfo().noquote() << "The real url request success!";
    return finalUrl;
}
