#include "downloader/PlaylistReader.h"

#include "platform/http.h"
#include "platform/log.h"

#include <QDebug>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <iostream>

QString PlaylistReadError::message() const
{
    return QStringLiteral("cannot read %1: %2")
        .arg(platform::log::withoutPassword(url), platform::log::withoutPasswords(reason));
}

namespace playlist_reader {

const char userAgent[] = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/91.0.4472.114 Safari/537.36";

QString siteRoot(const QString &setting)
{
    QString root = setting;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

QString pathSegment(const QString &id)
{
    // "." too: a segment "." or ".." would be resolved away by the client before sending.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, QByteArray(), "."));
}

std::optional<PlaylistReadError> fetch(platform::HttpClient &client, const QString &url, Page &page)
{
    // The whole head and the least rate are bounded as for every request, by the client's defaults, so that
    // a page that trickles in is not read for ever; each wait for data has the readers' own bound besides.
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"user-agent", userAgent}};
    request.followRedirects = true;
    request.connectTimeoutMs = connectTimeoutMs;
    request.dataWaitMs = waitTimeoutMs;
    request.totalTimeoutMs = 0; // a page that keeps coming is read to its end
    // A reading on a worker thread stops at once when the thread is asked to.
    request.keepGoing = [] { return !QThread::currentThread()->isInterruptionRequested(); };
    const platform::HttpResponse response = client.send(request);
    if (!response.transportOk && response.failure == platform::HttpFailure::Certificate) {
        // The user is told why in words; the log keeps the TLS library's.
        qWarning().noquote() << QStringLiteral("Certificate of %1 refused: %2").arg(url, response.error);
        return PlaylistReadError{
            url, platform::certificateMessage(QStringLiteral("网站 %1 ").arg(QUrl(url).host()), response)};
    }
    if (!response.transportOk)
        return PlaylistReadError{url, response.error};
    page.status = response.status;
    page.text = QString::fromUtf8(response.body.constData(), response.body.size()); // NUL bytes included
    if (page.status == 200)
        debugLine(QStringLiteral("数据状态正常!"));
    return std::nullopt;
}

QStringList captures(const QRegularExpression &pattern, const QString &text, int group)
{
    QStringList found;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext())
        found.append(it.next().captured(group));
    return found;
}

void debugLine(const QString &line)
{
    std::cout << line.toStdString() << std::endl;
}

} // namespace playlist_reader
