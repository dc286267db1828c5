#pragma once
// What the two playlist readers (KuGou_DownLoader, MiGu_DownLoader) have in common: their answer type and the
// way they fetch a page.
//
// A reader answers with a PlaylistResult: the song ids, or the error of the page that could not be read at
// all (no connection, a refused certificate, an answer cut short, no data for 5 seconds, a head that takes
// over 30 seconds or fewer than 1,024 bytes in 30 seconds, as for every request). A page answered
// with a status other than 200 is not an error; it only adds no ids.
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {
class HttpClient;
}
class QRegularExpression;

struct PlaylistReadError
{
    QString url;    // the page address that failed
    QString reason; // why, in the HTTP client's words

    // "cannot read URL: REASON", the password of the address replaced (the sites' addresses are settings).
    QString message() const;
};

struct PlaylistResult
{
    QStringList ids; // in page order; always empty when `error` is set
    // Set when a page could not be read; ids read before it are dropped.
    std::optional<PlaylistReadError> error;

    bool ok() const { return !error.has_value(); }
};

namespace playlist_reader {

// The readers' one header of their own.
extern const char userAgent[];
// Bounds on setting up a connection and on each wait for data (no byte for 5 seconds fails).
constexpr long connectTimeoutMs = 5000;
constexpr long waitTimeoutMs = 5000;

// A site address from the settings, without a trailing "/", so that "https://site/" works like
// "https://site".
QString siteRoot(const QString &setting);

// `id` as one path segment: every character that could change the address ("/", "?", "#", "%", blanks, ".",
// non-ASCII...) percent-encoded as UTF-8. Digits and letters go out unchanged.
QString pathSegment(const QString &id);

struct Page
{
    long status = 0;
    QString text; // the body as UTF-8 text
};

// One GET with the readers' header and bounds, redirects followed; a transport failure comes back as the
// error. A page that answers 200 writes the debug line "数据状态正常!".
std::optional<PlaylistReadError> fetch(platform::HttpClient &client, const QString &url, Page &page);

// Capture group `group` of every match of `pattern` in `text`, left to right, matches not overlapping.
QStringList captures(const QRegularExpression &pattern, const QString &text, int group);

// One debug line on standard output, through std::cout (a caller may redirect its buffer), flushed.
void debugLine(const QString &line);

} // namespace playlist_reader
