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
#include <QIODevice>
#include <QImageReader>
#include <QThread>
#include <QUrl>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Held in memory whole while it is tagged; no song comes near this.
constexpr qint64 kMaxTaggedSongBytes = qint64(512) * 1024 * 1024;

// libjpeg's progressive script writes 10 scans for a colour picture, 6 for grey and 18 for CMYK; other
// encoders fewer or a few more. Each scan costs a pass over the blocks of its component, however few bytes it
// has: 5 MiB hold 100,000 scans of a 5000 x 5000 picture, minutes of work. So no more than this: 64 scans
// of refinements over four components of 5000 x 5000 (3.7 MB) cost over 2 s of CPU, 32 half that.
constexpr int kMaxJpegScans = 32;

bool isMarkerAt(const QByteArray &bytes, int at)
{
    return at + 1 < bytes.size() && uchar(bytes[at]) == 0xFF;
}

// The JPEG's start-of-scan markers, counted up to `bound` + 1 at most: segments are skipped by their length,
// the entropy-coded data after a scan's header up to its next marker (0xFF not followed by 0x00 or a restart
// marker). What is no marker ends the count; the decoder judges it.
int jpegScans(const QByteArray &bytes, int bound)
{
    int scans = 0;
    int at = 2; // after SOI
    while (scans <= bound && isMarkerAt(bytes, at)) {
        const uchar marker = uchar(bytes[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) // EOI
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            at += 2;
            continue;
        }
        if (at + 3 >= bytes.size())
            break;
        at += 2 + ((int(uchar(bytes[at + 2])) << 8) | uchar(bytes[at + 3]));
        if (marker != 0xDA)
            continue;
        ++scans;
        while (at + 1 < bytes.size()) {
            if (uchar(bytes[at]) == 0xFF) {
                const uchar next = uchar(bytes[at + 1]);
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                    break;
            }
            ++at;
        }
    }
    return scans;
}

// A PNG's text and colour-profile chunks (zTXt, iTXt, iCCP) are inflated by the decoder whatever they hold,
// each up to megabytes from a few kilobytes of data: 650 of them fit in 5 MiB and cost half a minute. A
// picture carries one profile and a few texts, so no more than this.
constexpr int kMaxPngInflatedChunks = 8;

quint32 bigEndian32(const QByteArray &bytes, int at)
{
    return (quint32(uchar(bytes[at])) << 24) | (quint32(uchar(bytes[at + 1])) << 16) |
           (quint32(uchar(bytes[at + 2])) << 8) | quint32(uchar(bytes[at + 3]));
}

// The bytes of the rows a PNG's image data holds (each row's filter byte included), by its header; 0 for a
// header that is not one, which the decoder judges.
qint64 pngImageBytes(quint32 width, quint32 height, int depth, int colourType, bool interlaced)
{
    int channels = 0;
    switch (colourType) {
    case 0:
        channels = 1;
        break; // grey
    case 2:
        channels = 3;
        break; // RGB
    case 3:
        channels = 1;
        break; // palette
    case 4:
        channels = 2;
        break; // grey and alpha
    case 6:
        channels = 4;
        break; // RGBA
    default:
        return 0;
    }
    const qint64 bitsPerPixel = qint64(channels) * depth;
    const auto rows = [bitsPerPixel](qint64 w, qint64 h) {
        return w > 0 && h > 0 ? h * (1 + (w * bitsPerPixel + 7) / 8) : 0;
    };
    if (!interlaced)
        return rows(width, height);
    // Adam7: seven passes, each a picture of its own of every dx-th pixel from x0 in every dy-th row from y0.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto &p : passes)
        total += rows((qint64(width) - p[0] + p[2] - 1) / p[2], (qint64(height) - p[1] + p[3] - 1) / p[3]);
    return total;
}

// What makes a PNG cost more than its pixels: more inflated chunks than kMaxPngInflatedChunks, or image data
// that inflates to more than its rows (the decoder would inflate it all, gigabytes from 5 MiB, before saying
// so). Empty when neither, also for chunks that are no PNG's, which the decoder judges, and for a picture of
// more than `maxPixels`, which its size refuses; "stopped" when
// `stopped` said so. The image data is inflated here up to one byte past its rows, and no further.
QString pngProblem(const QByteArray &bytes, qint64 maxPixels, const StopAsked &stopped)
{
    qint64 need = -1;
    quint32 width = 0;
    quint32 height = 0;
    int inflated = 0;
    QVector<QPair<int, int>> imageData; // offset and length of each IDAT chunk's data
    for (int at = 8; at + 12 <= bytes.size();) {
        const quint32 length = bigEndian32(bytes, at);
        if (length > quint32(bytes.size() - at - 12))
            break;
        const QByteArray type = bytes.mid(at + 4, 4);
        const int data = at + 8;
        if (type == "IHDR" && length >= 13 && need < 0) {
            width = bigEndian32(bytes, data);
            height = bigEndian32(bytes, data + 4);
            need = pngImageBytes(width, height, uchar(bytes[data + 8]), uchar(bytes[data + 9]),
                                 bytes[data + 12] != 0);
        } else if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
            if (++inflated > kMaxPngInflatedChunks)
                return QStringLiteral("a PNG of more than %1 compressed text or profile chunks")
                    .arg(kMaxPngInflatedChunks);
        } else if (type == "IDAT") {
            imageData.append({data, int(length)});
        } else if (type == "IEND") {
            break;
        }
        at = data + int(length) + 4;
    }
    // A picture of more pixels than taken is refused by its size, unread.
    if (need <= 0 || imageData.isEmpty() || qint64(width) * height > maxPixels)
        return QString();

    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return QString();
    qint64 out = 0;
    int status = Z_OK;
    int rounds = 0;
    char sink[1 << 16];
    for (const auto &piece : imageData) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData() + piece.first));
        z.avail_in = uInt(piece.second);
        while (status == Z_OK && z.avail_in > 0 && out <= need) {
            if (++rounds % 16 == 0 && (stopped ? stopped() : platform::interrupted())) {
                inflateEnd(&z);
                return QStringLiteral("stopped");
            }
            // No further than one byte past the rows: that byte is enough to refuse.
            z.next_out = reinterpret_cast<Bytef *>(sink);
            z.avail_out = uInt(std::min<qint64>(sizeof sink, need + 1 - out));
            const uInt before = z.avail_out;
            status = inflate(&z, Z_NO_FLUSH);
            out += before - z.avail_out;
            if (status == Z_BUF_ERROR)
                status = Z_OK; // no progress with this piece: the next one goes on
            if (status == Z_OK && before == z.avail_out && z.avail_in > 0)
                break;
        }
        if (status != Z_OK || out > need)
            break;
    }
    inflateEnd(&z);
    if (out > need)
        return QStringLiteral("a PNG whose image data holds more than its %1 x %2 pixels")
            .arg(width)
            .arg(height);
    return QString();
}

// The bytes of a picture as the image decoder reads them: once `stopped` says so, nothing more comes, so the
// decoder ends at once (a JPEG decoder as at a cut-off file). A JPEG decoder reads as it decodes, so with
// small pieces (256 bytes: a few scans at most) it decodes little between two questions. (Qt's PNG decoder
// takes no short read.) Not a QBuffer, whose bytes Qt's JPEG decoder would take in one piece.
class StoppableBytes : public QIODevice
{

public:
    StoppableBytes(const QByteArray &bytes, const StopAsked &stopped) : bytes_(bytes), stopped_(stopped) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return bytes_.size(); }
    bool wasStopped() const { return wasStopped_; }
    void readInSmallPieces() { piece_ = 256; }
    // Once `warned` says so, nothing more comes either: the picture is judged broken anyway.
    void giveUpWhen(std::function<bool()> warned) { warned_ = std::move(warned); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (wasStopped_ || (stopped_ ? stopped_() : platform::interrupted())) {
            wasStopped_ = true;
            return 0;
        }
        if (warned_ && warned_())
            return 0;
        const qint64 n = std::max<qint64>(0, std::min({maxSize, piece_, qint64(bytes_.size()) - pos()}));
        std::memcpy(data, bytes_.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray &bytes_;
    const StopAsked &stopped_;
    bool wasStopped_ = false;
    qint64 piece_ = std::numeric_limits<qint64>::max();
    std::function<bool()> warned_;
};

} // namespace

QByteArray JudgeCover(const QByteArray &bytes, qint64 maxPixels, QString *why, const StopAsked &stopped)
{
    StoppableBytes device(bytes, stopped);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png") {
        *why = device.wasStopped() ? QStringLiteral("stopped") : QStringLiteral("not a JPEG or PNG picture");
        return QByteArray();
    }
    if (format == "jpeg" && jpegScans(bytes, kMaxJpegScans) > kMaxJpegScans) {
        *why = QStringLiteral("a JPEG of more than %1 scans").arg(kMaxJpegScans);
        return QByteArray();
    }
    // Before the decoder reads even the PNG's size: it inflates the text chunks as it reads its way to it.
    if (format == "png") {
        if (const QString problem = pngProblem(bytes, maxPixels, stopped); !problem.isEmpty()) {
            *why = problem;
            return QByteArray();
        }
    }
    if (format == "jpeg")
        device.readInSmallPieces();
    // The JPEG decoder reads past corrupt image data (a cut-off scan, bytes that are no image data) and says
    // so only in a warning: a JPEG decoded with one is broken. (A PNG decoder's warnings are of harmless
    // things.)
    std::optional<platform::log::WarningCapture> capture;
    if (format == "jpeg") {
        capture.emplace();
        device.giveUpWhen([&capture] { return !capture->warnings().isEmpty(); });
    }
    const QSize size = reader.size();
    if (device.wasStopped()) {
        *why = QStringLiteral("stopped");
        return QByteArray();
    }
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels) {
        *why = QStringLiteral("a picture of %1 x %2 pixels, more than %3")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(maxPixels);
        return QByteArray();
    }
    // Decoded at an eighth of its size, a JPEG costs little more than reading its data; its every byte is
    // still decoded, so a broken one is still seen. (A PNG would be decoded whole, then scaled.)
    if (format == "jpeg" && size.isValid())
        reader.setScaledSize(QSize(std::max(1, size.width() / 8), std::max(1, size.height() / 8)));
    const bool read = !reader.read().isNull();
    if (device.wasStopped()) {
        *why = QStringLiteral("stopped");
        return QByteArray();
    }
    const QString warning =
        capture && !capture->warnings().isEmpty() ? capture->warnings().constFirst() : QString();
    if (!read || !warning.isEmpty()) {
        const QString reason = warning.isEmpty() ? reader.errorString() : warning.trimmed();
        *why = QStringLiteral("not a JPEG or PNG picture (%1)").arg(reason);
        return QByteArray();
    }
    return format == "png" ? QByteArray("image/png") : QByteArray("image/jpeg");
}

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
        *error = QStringLiteral("refused by the server with status %1")
                     .arg(refusedStatus ? refusedStatus : resp.status);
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
    const QByteArray mime = JudgeCover(bytes, limits.max_pixels, error, stopped);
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
