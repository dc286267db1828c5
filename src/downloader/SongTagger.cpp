#include "downloader/SongTagger.h"

#include "downloader/LyricsText.h"
#include "downloader/MusicRow.h"
#include "platform/http.h"
#include "platform/interruption.h"
#include "platform/log.h"
#include "platform/mpeg_audio.h"
#include "platform/replacing_file.h"
#include "platform/tags.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <QUrl>

#include <utility>

namespace {

// Held in memory whole while it is tagged; no song comes near this.
constexpr qint64 kMaxTaggedSongBytes = qint64(512) * 1024 * 1024;

// "image/jpeg" or "image/png" when `bytes` decode as such a picture of at most `maxPixels`; empty otherwise,
// with `why` saying what is wrong.
QByteArray pictureMime(const QByteArray &bytes, qint64 maxPixels, QString *why)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png") {
        *why = QStringLiteral("not a JPEG or PNG picture");
        return QByteArray();
    }
    // The JPEG decoder reads past corrupt image data (a cut-off scan, bytes that are no image data) and says so
    // only in a warning: a JPEG decoded with one is broken. (A PNG decoder's warnings are of harmless things.)
    std::optional<platform::log::WarningCapture> capture;
    if (format == "jpeg")
        capture.emplace();
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels) {
        *why = QStringLiteral("a picture of %1 x %2 pixels, more than %3")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(maxPixels);
        return QByteArray();
    }
    const bool read = !reader.read().isNull();
    const QString warning = capture && !capture->warnings().isEmpty() ? capture->warnings().constFirst() : QString();
    if (!read || !warning.isEmpty()) {
        const QString reason = warning.isEmpty() ? reader.errorString() : warning.trimmed();
        *why = QStringLiteral("not a JPEG or PNG picture (%1)").arg(reason);
        return QByteArray();
    }
    return format == "png" ? QByteArray("image/png") : QByteArray("image/jpeg");
}

} // namespace

std::optional<CoverImage> FetchCover(const QVariant &pic, QString *error, const CoverLimits &limits,
                                     const StopAsked &stopped)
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
    request.keepGoing = [stopped] { return stopped ? !stopped() : !platform::interrupted(); };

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
    const QByteArray mime = pictureMime(bytes, limits.max_pixels, error);
    if (mime.isEmpty())
        return std::nullopt;
    return CoverImage{bytes, mime};
}

bool TagSongFile(const QString &path, const MusicRow &row, QString *error, QString *coverError,
                 const CoverLimits &limits, const StopAsked &stopped)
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
    // Judged before the cover is fetched, so that a song that is not tagged costs no request.
    if (!platform::mpeg::audioStart(song, error))
        return false;

    platform::tags::Id3Tags tags;
    tags.title = row.title;
    tags.artist = row.author;
    if (row.lrc.userType() == QMetaType::QString)
        tags.lyrics = CleanLyrics(row.lrc.toString());
    if (const std::optional<CoverImage> cover = FetchCover(row.pic, coverError, limits, stopped)) {
        tags.cover = cover->bytes;
        tags.coverMime = cover->mime;
    }
    if (stopped ? stopped() : platform::interrupted()) {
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

void TagSavedSong(const QString &path, const MusicRow &row, const StopAsked &stopped)
{
    const QString name = row.title + QStringLiteral(" - ") + row.author;
    QString error;
    QString coverError;
    const bool tagged = TagSongFile(path, row, &error, &coverError, {}, stopped);
    if (!coverError.isEmpty())
        qWarning().noquote() << QStringLiteral("No cover for %1 (%2)").arg(name, coverError);
    if (!tagged)
        qWarning().noquote() << QStringLiteral("The tags of %1 were not written (%2); the song is saved "
                                               "as the server sent it")
                                    .arg(name, error);
}
