#include "share_link.h"

#include "certificate_refusal.h"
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

[[noreturn]] void cannotConnect(QtMsgType level, const QString &address,
                                const platform::HttpResponse &response)
{
    tell_certificate_refused(QStringLiteral("文件分享服务"), response);
    const QString line =
        QLatin1String("Please check the net, Can not connect to ") + platform::log::withoutPassword(address);
    if (level == QtInfoMsg)
        qInfo().noquote() << line;
    else
        qCritical().noquote() << line;
    platform::process::exitNow(1);
}

[[noreturn]] void incomplete(const QString &line)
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

// The body as text. Qt 5's QString::fromUtf8(QByteArray) would end the text at the first NUL byte.
QString bodyText(const platform::HttpResponse &response)
{
    return QString::fromUtf8(response.body.constData(), response.body.size());
}

} // namespace

QStringList frame_sources(const QString &sharePage)
{
    static const QRegularExpression frame(QStringLiteral(
        R"re(<iframe class="ifr2" name="(.*?)" src="(.*?)" frameborder="0" scrolling="no"></iframe>)re"));
    QStringList sources;
    QRegularExpressionMatchIterator it = frame.globalMatch(sharePage);
    while (it.hasNext())
        sources.append(it.next().captured(2));
    return sources;
}

std::optional<FrameValues> frame_values(const QString &framePage, QString *missing)
{
    const int at = framePage.indexOf(QLatin1String("action"));
    if (at < 0) {
        if (missing)
            *missing = QStringLiteral("has no \"action\"");
        return std::nullopt;
    }
    const QString cut = withoutLastCharacter(framePage, at);

    static const QRegularExpression values(
        QStringLiteral("action':'(.*?)','signs':(.*?),'sign':'(.*?)','ves':1"));
    const QRegularExpressionMatch match = values.match(cut);
    if (!match.hasMatch()) {
        if (missing)
            *missing = QStringLiteral("has no action and sign values");
        return std::nullopt;
    }
    return FrameValues{match.captured(1), match.captured(3)};
}

std::optional<QString> file_address(const QByteArray &ajaxAnswer, QString *missing)
{
    platform::json::Failure why = platform::json::Failure::NotJson;
    const std::optional<platform::json::Json> answer = platform::json::parse(ajaxAnswer, &why);
    if (!answer || !answer->is_object()) {
        if (missing)
            *missing = why == platform::json::Failure::TooDeep
                           ? platform::json::describe(why) + QLatin1Char('.')
                           : QStringLiteral("is not a JSON object.");
        return std::nullopt;
    }
    std::optional<QString> dom, url;
    if (answer->contains("dom"))
        dom = platform::json::text((*answer)["dom"]);
    if (answer->contains("url"))
        url = platform::json::text((*answer)["url"]);
    if (!dom || !url) {
        if (missing)
            *missing =
                QLatin1String("has no text \"") + QLatin1String(!dom ? "dom" : "url") + QLatin1String("\".");
        return std::nullopt;
    }
    return *dom + QLatin1String("/file/") + *url;
}

QString get_web_data_sign(const QString &base_url)
{
    platform::log::configure();
    const platform::HttpResponse response = client().send(request("GET", base_url, QString()));
    if (!answered(response))
        cannotConnect(QtCriticalMsg, base_url, response);

    const QStringList sources = frame_sources(bodyText(response));
    if (sources.size() < 2)
        incomplete(QStringLiteral("The share page has %1 matching frame(s), not the two it needs: %2")
                       .arg(sources.size())
                       .arg(base_url));
    // The frame path is appended to the service's address: anything but a path on it ("@host/x", "//host/x")
    // would send the next request elsewhere.
    const QString &path = sources.at(1);
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        incomplete(QStringLiteral("The share page's frame source is not a path on the service (%1): %2")
                       .arg(path, base_url));
    qInfo().noquote() << "The first sign get success!";
    return path;
}

RealSign get_real_sign(const QString &base_url)
{
    const QString frame_url = platform::settings::shareUrl() + get_web_data_sign(base_url);
    const platform::HttpResponse response = client().send(request("GET", frame_url, base_url));
    if (!answered(response))
        cannotConnect(QtInfoMsg, frame_url, response);

    QString lack;
    const std::optional<FrameValues> values = frame_values(bodyText(response), &lack);
    if (!values)
        incomplete(QLatin1String("The frame page ") + lack + QLatin1String(": ") + frame_url);
    qInfo().noquote() << "The second sign get success!";
    return {values->action, values->sign, frame_url};
}

QString get_file_download_url(const QString &base_url)
{
    const QString ajax_url = platform::settings::shareUrl() + QLatin1String("/ajaxm.php");
    const RealSign real = get_real_sign(base_url);

    platform::HttpRequest post = request("POST", ajax_url, real.frame_url);
    post.headers.append(
        qMakePair(QByteArray("content-type"), QByteArray("application/x-www-form-urlencoded")));
    post.body = platform::form::encode(
        {{QStringLiteral("action"), real.action}, {QStringLiteral("sign"), real.sign}});
    const platform::HttpResponse ajax = client().send(post);
    if (!answered(ajax))
        cannotConnect(QtCriticalMsg, ajax_url, ajax);

    QString lack;
    const std::optional<QString> address = file_address(ajax.body, &lack);
    if (!address)
        incomplete(QLatin1String("The answer of ") + ajax_url + QLatin1Char(' ') + lack);
    const QString &file_url = *address;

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
        cannotConnect(QtCriticalMsg, file_url, file);
    qInfo().noquote() << "The real url request success!";
    return finalUrl;
}
