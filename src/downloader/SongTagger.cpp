#include "downloader/SongTagger.h"

#include "downloader/LyricsText.h"
#include "downloader/MusicRow.h"
#include "platform/http.h"
#include "platform/interruption.h"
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

// The JPEG file structure: segments with their lengths from the start of image, a frame header with a size,
// a scan, and an end of image after it. Checked before decoding, and all that is checked by a Qt without a
// JPEG decoder (the Windows build has none).
bool jpegStructureOk(const QByteArray &bytes)
{
    const auto at = [&bytes](int i) { return i < bytes.size() ? uchar(bytes[i]) : 0; };
    if (at(0) != 0xFF || at(1) != 0xD8)
        return false;
    bool frame = false;
    int i = 2;
    while (i + 4 <= bytes.size()) {
        if (at(i) != 0xFF)
            return false;
        const uchar marker = at(i + 1);
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker < 0xC0 || marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7))
            return false; // no marker of a segment here
        const int length = (at(i + 2) << 8) | at(i + 3);
        if (length < 2 || i + 2 + length > bytes.size())
            return false;
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && (length < 8 || ((at(i + 5) << 8) | at(i + 6)) == 0 || ((at(i + 7) << 8) | at(i + 8)) == 0))
            return false; // a frame without a height or width
        frame = frame || sof;
        if (marker == 0xDA) // start of scan: the image data follows, up to the end of image
            return frame && bytes.indexOf("\xFF\xD9", i + 2 + length) >= 0;
        i += 2 + length;
    }
    return false;
}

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
    const bool jpeg = bytes.startsWith("\xFF\xD8\xFF");
    if (jpeg && !jpegStructureOk(bytes)) {
        *why = QStringLiteral("not a JPEG or PNG picture (a JPEG whose structure is broken)");
        return QByteArray();
    }
    if (jpeg && format.isEmpty() && !QImageReader::supportedImageFormats().contains("jpeg"))
        return "image/jpeg"; // no decoder to ask: the structure is all that can be judged
    if (format != "jpeg" && format != "png") {
        *why = QStringLiteral("not a JPEG or PNG picture");
        return QByteArray();
    }
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels) {
        *why = QStringLiteral("a picture of %1 x %2 pixels, more than %3")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(maxPixels);
        return QByteArray();
    }
    if (reader.read().isNull()) {
        *why = QStringLiteral("not a JPEG or PNG picture (%1)").arg(reader.errorString());
        return QByteArray();
    }
    return format == "png" ? QByteArray("image/png") : QByteArray("image/jpeg");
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
    const QByteArray mime = pictureMime(bytes, limits.max_pixels, error);
    if (mime.isEmpty())
        return std::nullopt;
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
    // Judged before the cover is fetched, so that a song that is not tagged costs no request.
    if (!platform::mpeg::audioStart(song, error))
        return false;

    platform::tags::Id3Tags tags;
    tags.title = row.title;
    tags.artist = row.author;
    if (row.lrc.userType() == QMetaType::QString)
        tags.lyrics = CleanLyrics(row.lrc.toString());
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
