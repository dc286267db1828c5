#include "downloader/SongTagger.h"

#include "downloader/MusicRow.h"
#include "platform/http.h"
#include "platform/interruption.h"
#include "platform/replacing_file.h"
#include "platform/tags.h"

#include <QDebug>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <utility>

namespace {

// Held in memory whole while it is tagged; no song comes near this.
constexpr qint64 kMaxTaggedSongBytes = qint64(512) * 1024 * 1024;

QByteArray pictureMime(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return "image/png";
    return QByteArray();
}

// MP3 data starts with an ID3v2 tag or with the sync bits of an MPEG audio frame. Anything else (an M4A or
// FLAC file served under an .mp3 name) gets no ID3 tag in front of it, which some players would choke on.
bool looksLikeMp3(const QByteArray &bytes)
{
    return bytes.startsWith("ID3") ||
           (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && (uchar(bytes[1]) & 0xE0) == 0xE0);
}

} // namespace

std::optional<CoverImage> FetchCover(const QVariant &pic, QString *error, const CoverLimits &limits)
{
    const QString address = pic.userType() == QMetaType::QString ? pic.toString() : QString();
    const QString scheme = QUrl(address).scheme().toLower();
    if (address.isEmpty()) {
        error->clear(); // a record without a cover is no fault
        return std::nullopt;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        *error = QStringLiteral("not a web address: ") + address;
        return std::nullopt;
    }

    platform::HttpRequest request;
    request.url = address;
    request.followRedirects = true;
    request.connectTimeoutMs = limits.connect_timeout_ms;
    request.leastRate = {1, limits.stall_timeout_sec * 1000}; // each wait for data
    request.totalTimeoutMs = limits.total_timeout_ms;
    request.keepGoing = [] { return !platform::interrupted(); };

    QByteArray bytes;
    bool tooBig = false;
    long refusedStatus = 0;
    const platform::HttpResponse resp = platform::HttpClient().stream(
        request,
        [&](const platform::HttpResponse &head) {
            if (head.status != 200) {
                refusedStatus = head.status;
                return false;
            }
            const QByteArray length = head.header("content-length").value_or(QByteArray());
            if (!length.isEmpty() && length.trimmed().toLongLong() > limits.max_bytes) {
                tooBig = true;
                return false;
            }
            return true;
        },
        [&](const char *data, qsizetype size) {
            if (bytes.size() + size > limits.max_bytes) {
                tooBig = true;
                return false;
            }
            bytes.append(data, int(size));
            return true;
        });

    if (refusedStatus != 0 || (resp.transportOk && resp.status != 200)) {
        *error = QStringLiteral("refused by the server with status %1").arg(refusedStatus ? refusedStatus
                                                                                           : resp.status);
        return std::nullopt;
    }
    if (tooBig) {
        *error = QStringLiteral("larger than %1 bytes").arg(limits.max_bytes);
        return std::nullopt;
    }
    if (!resp.transportOk) {
        *error = resp.aborted ? QStringLiteral("stopped") : resp.error;
        return std::nullopt;
    }
    const QByteArray mime = pictureMime(bytes);
    if (mime.isEmpty()) {
        *error = QStringLiteral("not a JPEG or PNG picture");
        return std::nullopt;
    }
    return CoverImage{bytes, mime};
}

bool TagSongFile(const QString &path, const MusicRow &row, QString *error, QString *coverError,
                 const CoverLimits &limits)
{
    QFile saved(path);
    if (!saved.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the song could not be read: ") + saved.errorString();
        return false;
    }
    if (saved.size() > kMaxTaggedSongBytes) {
        *error = QStringLiteral("the song is larger than %1 bytes").arg(kMaxTaggedSongBytes);
        return false;
    }
    QByteArray song = saved.readAll();
    saved.close();
    if (!looksLikeMp3(song)) {
        *error = QStringLiteral("the song is not MP3 data");
        return false;
    }

    platform::tags::Id3Tags tags;
    tags.title = row.title;
    tags.artist = row.author;
    if (row.lrc.userType() == QMetaType::QString)
        tags.lyrics = row.lrc.toString();
    if (const std::optional<CoverImage> cover = FetchCover(row.pic, coverError, limits)) {
        tags.cover = cover->bytes;
        tags.coverMime = cover->mime;
    }
    if (platform::interrupted()) {
        *error = QStringLiteral("stopped");
        return false;
    }

    const std::optional<QByteArray> tagged = platform::tags::withId3v2(std::move(song), tags, error);
    if (!tagged)
        return false;
    platform::files::ReplacingFile file(path);
    if (!file.open() || !file.write(tagged->constData(), tagged->size()) || !file.commit()) {
        file.cancel();
        *error = QStringLiteral("the tagged song could not be written beside it");
        return false;
    }
    return true;
}

void TagSavedSong(const QString &path, const MusicRow &row)
{
    const QString name = row.title + QStringLiteral(" - ") + row.author;
    QString error;
    QString coverError;
    const bool tagged = TagSongFile(path, row, &error, &coverError);
    if (!coverError.isEmpty())
        qWarning().noquote() << QStringLiteral("No cover for %1 (%2)").arg(name, coverError);
    if (!tagged)
        qWarning().noquote() << QStringLiteral("The tags of %1 were not written (%2); the song is saved "
                                               "as the server sent it")
                                    .arg(name, error);
}
