// How the worker writes song files when the settings ask for more than the server's bytes: ID3v2 tags with
// the cover fetched from the record's address (read back by a second reader, ffprobe), and the lyrics
// encodings. Real songs made by ffmpeg, real HTTPS to the loopback stand-in, real files in a fresh folder.
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "downloader/SongTagger.h"
#include "platform/log.h"
#include "standin/standin.h"
#include "support/support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {

MusicRow row(int index, const QString &title, const QString &author, const QVariant &url, const QVariant &lrc,
             const QVariant &pic = {})
{
    MusicRow r;
    r.index = index;
    r.title = title;
    r.author = author;
    r.download_url = url;
    r.lrc = lrc;
    r.pic = pic;
    return r;
}

QByteArray picture(const char *format, QRgb colour)
{
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Runs one worker with `options` to its end; the statuses and progress values as "index:status" / "P<n>".
QStringList runWorker(const QString &folder, const QList<MusicRow> &rows, const SongFileOptions &options)
{
    MusicDownLoad client;
    Music_Download_Thread worker(&client, folder, rows, options);
    QStringList events;
    QObject context;
    QObject::connect(&worker, &Music_Download_Thread::_signal, &context,
                     [&](int value) { events << QStringLiteral("P%1").arg(value); });
    QObject::connect(&worker, &Music_Download_Thread::_signal2, &context,
                     [&](int index, int status) { events << QStringLiteral("%1:%2").arg(index).arg(status); });
    bool finished = false;
    QObject::connect(&worker, &QThread::finished, &context, [&] { finished = true; });
    worker.start();
    if (!QTest::qWaitFor([&] { return finished; }, 120000))
        events << QStringLiteral("<timed out>");
    worker.wait();
    return events;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What a second reader sees in a song file.
struct Probe
{
    bool ok = false;
    QString title;
    QString artist;
    QString lyrics;
    QString coverCodec; // codec of the attached picture stream: "png", "mjpeg"; empty when none
    int audioStreams = 0;
    bool decodes = false; // ffmpeg decodes the whole audio stream without an error
};

Probe probe(const QString &path)
{
    Probe p;
    const support::ProcessResult info = support::runProcess(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
    if (!info.started || info.exitCode != 0)
        return p;
    const QJsonObject root = QJsonDocument::fromJson(info.out).object();
    const QJsonObject tags = root.value("format").toObject().value("tags").toObject();
    p.title = tags.value("title").toString();
    p.artist = tags.value("artist").toString();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (it.key().startsWith(QLatin1String("lyrics")))
            p.lyrics = it.value().toString();
    for (const QJsonValue value : root.value("streams").toArray()) {
        const QJsonObject stream = value.toObject();
        if (stream.value("disposition").toObject().value("attached_pic").toInt() == 1)
            p.coverCodec = stream.value("codec_name").toString();
        else if (stream.value("codec_type").toString() == QLatin1String("audio"))
            ++p.audioStreams;
    }
    const support::ProcessResult decode = support::runProcess(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a", "-f", "null", "-"});
    p.decodes = decode.started && decode.exitCode == 0 && decode.err.trimmed().isEmpty();
    p.ok = true;
    return p;
}

QStringList warnings(const support::LogCapture &log)
{
    QStringList out;
    for (const QString &line : log.levelMessages())
        if (line.startsWith(QLatin1String("WARNING: ")))
            out << line.mid(9);
    return out;
}

} // namespace

class TestWorkerSongFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<standin::Server> server;
    QByteArray mp3;     // made by ffmpeg, no tag of its own
    QByteArray tagged;  // silent frames behind an ID3v2.4 tag with another title and artist
    QByteArray png;
    QByteArray jpeg;
    bool haveFfmpeg = false;

    QString serve(const std::string &path, const QByteArray &body, const std::string &type = "audio/mpeg")
    {
        return standin::serveBytes(*server, path, body, 200, type);
    }

private Q_SLOTS:
    void initTestCase()
    {
        platform::log::configure();
        standin::trustTestCa();
        server = std::make_unique<standin::Server>();
        png = picture("PNG", qRgb(200, 40, 40));
        jpeg = picture("JPG", qRgb(40, 40, 200));
        QVERIFY(png.startsWith("\x89PNG"));
        QVERIFY(jpeg.startsWith("\xFF\xD8\xFF"));
        tagged = standin::silentMp3(40, QStringLiteral("旧标题"), QStringLiteral("旧歌手"));

        haveFfmpeg = !QStandardPaths::findExecutable("ffmpeg").isEmpty() &&
                     !QStandardPaths::findExecutable("ffprobe").isEmpty();
        if (haveFfmpeg) {
            QTemporaryDir dir;
            const QString out = dir.filePath("tone.mp3");
            const support::ProcessResult made = support::runProcess(
                "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                           "libmp3lame", "-b:a", "64k", out});
            QCOMPARE(made.exitCode, 0);
            mp3 = readFile(out);
            QVERIFY(mp3.size() > 1000);
        }
    }
    void cleanupTestCase() { server.reset(); }

    // Tags on: every row still reports 0, 1, 2 and the progress; the tags, the lyrics and the cover are read
    // back by ffprobe, and ffmpeg still decodes the audio. A tag the server sent is replaced, not doubled.
    void tagsReadBack_data()
    {
        QTest::addColumn<QString>("song");  // "tone" (ffmpeg's, untagged) or "tagged" (the server's tag)
        QTest::addColumn<QString>("cover"); // "png", "jpeg", "404", "svg", "none"
        QTest::addColumn<QString>("codec"); // what ffprobe should see; empty: no picture
        QTest::addColumn<QString>("warning"); // a part of the one expected warning; empty: none
        QTest::newRow("png cover") << "tone" << "png" << "png" << "";
        QTest::newRow("jpeg cover, server's tag") << "tagged" << "jpeg" << "mjpeg" << "";
        QTest::newRow("cover 404") << "tone" << "404" << "" << "refused by the server with status 404";
        QTest::newRow("cover not a picture") << "tone" << "svg" << "" << "not a JPEG or PNG picture";
        QTest::newRow("no cover address") << "tagged" << "none" << "" << "";
    }
    void tagsReadBack()
    {
        if (!haveFfmpeg)
            SUPPORT_SKIP("ffmpeg and ffprobe are needed to read the tags back");
        QFETCH(QString, song);
        QFETCH(QString, cover);
        QFETCH(QString, codec);
        QFETCH(QString, warning);
        const QString tag = QString(QTest::currentDataTag()).replace(' ', '_').replace(',', '_');
        const std::string base = "/tags/" + tag.toStdString();
        const QString songUrl = serve(base + ".mp3", song == "tone" ? mp3 : tagged);
        QVariant pic;
        if (cover == "png")
            pic = serve(base + ".png", png, "image/png");
        else if (cover == "jpeg")
            pic = serve(base + ".jpg", jpeg, "application/octet-stream"); // the bytes tell the type
        else if (cover == "404")
            pic = standin::serveNotFound(*server, base + ".jpg");
        else if (cover == "svg")
            pic = serve(base + ".svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml");

        QTemporaryDir dir;
        const QString lyrics = QStringLiteral("[00:00.50]月光下的歌\n[00:01.00]第二行 🎵");
        SongFileOptions options;
        options.write_tags = true;
        support::LogCapture log;
        const QStringList events =
            runWorker(dir.path() + "/", {row(4, QStringLiteral("月光"), QStringLiteral("林小雨"), songUrl,
                                             lyrics, pic)},
                      options);
        QCOMPARE(events, (QStringList{"4:0", "4:1", "4:2", "P100"}));

        const QString path = dir.filePath(QStringLiteral("月光 - 林小雨.mp3"));
        QCOMPARE(readFile(path).left(4), QByteArray("ID3\x03")); // ID3v2.3, which older players read
        const Probe p = probe(path);
        QVERIFY(p.ok);
        QCOMPARE(p.title, QStringLiteral("月光"));
        QCOMPARE(p.artist, QStringLiteral("林小雨"));
        QCOMPARE(p.lyrics, lyrics);
        QCOMPARE(p.coverCodec, codec);
        QCOMPARE(p.audioStreams, 1);
        QVERIFY(p.decodes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // song and lyrics only

        const QStringList seen = warnings(log);
        if (warning.isEmpty()) {
            QCOMPARE(seen, QStringList{});
        } else {
            QCOMPARE(seen.size(), 1);
            QVERIFY2(seen.first().contains(warning) && seen.first().contains(QStringLiteral("月光 - 林小雨")),
                     qPrintable(seen.first()));
        }
    }

    // Tags off (the default): the song file is the server's bytes exactly, its tag untouched, and the
    // cover is not even fetched.
    void tagsOffKeepsTheBytes()
    {
        const QString songUrl = serve("/plain/song.mp3", tagged);
        const QString picUrl = serve("/plain/cover.png", png, "image/png");
        server->clearRequests();
        QTemporaryDir dir;
        const QStringList events = runWorker(
            dir.path() + "/", {row(0, "t", "a", songUrl, QStringLiteral("[00:01]词"), picUrl)}, SongFileOptions{});
        QCOMPARE(events, (QStringList{"0:0", "0:1", "0:2", "P100"}));
        QCOMPARE(readFile(dir.filePath("t - a.mp3")), tagged);
        QCOMPARE(server->requestCount(), 1);
    }

    // A song that cannot be tagged stays exactly as it was saved, with a warning; the row is still done.
    void untaggableSongKept()
    {
        const QByteArray notMp3 = "\x00\x00\x00\x20" "ftypM4A not an mp3 at all";
        const QString songUrl = serve("/bad/song.mp3", notMp3);
        QTemporaryDir dir;
        SongFileOptions options;
        options.write_tags = true;
        support::LogCapture log;
        const QStringList events =
            runWorker(dir.path() + "/", {row(2, "t", "a", songUrl, QVariant(false), serve("/bad/c.png", png))},
                      options);
        QCOMPARE(events, (QStringList{"2:0", "2:1", "2:2", "P100"}));
        QCOMPARE(readFile(dir.filePath("t - a.mp3")), notMp3);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"t - a.mp3"});
        const QStringList seen = warnings(log);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.first().contains("not MP3 data") && seen.first().contains("t - a"), qPrintable(seen.first()));
    }

    // The cover fetch and its bounds, without the worker.
    void coverFetch_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mime");  // empty: no cover
        QTest::addColumn<QString>("error"); // a part of the reason; empty: none
        QTest::newRow("png") << "png" << "image/png" << "";
        QTest::newRow("jpeg, redirected") << "redirect" << "image/jpeg" << "";
        QTest::newRow("404") << "404" << "" << "status 404";
        QTest::newRow("html called jpeg") << "html" << "" << "not a JPEG or PNG picture";
        QTest::newRow("too big, announced") << "big" << "" << "larger than 4096 bytes";
        QTest::newRow("too big, not announced") << "bigchunked" << "" << "larger than 4096 bytes";
        QTest::newRow("connection refused") << "refused" << "" << "Couldn't connect";
        QTest::newRow("local file") << "file" << "" << "not a web address";
        QTest::newRow("null") << "null" << "" << "";
        QTest::newRow("false") << "false" << "" << "";
    }
    void coverFetch()
    {
        QFETCH(QString, kind);
        QFETCH(QString, mime);
        QFETCH(QString, error);
        QVariant pic;
        const std::string path = "/covers/" + kind.toStdString();
        if (kind == "png")
            pic = serve(path, png, "image/png");
        else if (kind == "redirect")
            pic = standin::serveRedirectChain(*server, path, 2, serve(path + ".jpg", jpeg, "image/jpeg"));
        else if (kind == "404")
            pic = standin::serveNotFound(*server, path);
        else if (kind == "html")
            pic = serve(path, "<html>gone</html>", "image/jpeg");
        else if (kind == "big")
            pic = serve(path, png + QByteArray(5000, 'x'), "image/png");
        else if (kind == "bigchunked") {
            const std::string body = (png + QByteArray(5000, 'x')).toStdString();
            server->get(path, [body](const httplib::Request &, httplib::Response &res) {
                res.set_chunked_content_provider("image/png", [body](size_t, httplib::DataSink &sink) {
                    sink.write(body.data(), body.size());
                    sink.done();
                    return true;
                });
            });
            pic = server->url(path);
        } else if (kind == "refused")
            pic = standin::refusedUrl();
        else if (kind == "file")
            pic = QStringLiteral("file:///etc/hostname");
        else if (kind == "false")
            pic = false;

        CoverLimits limits;
        limits.max_bytes = 4096;
        QString why = QStringLiteral("<unset>");
        const std::optional<CoverImage> cover = FetchCover(pic, &why, limits);
        if (mime.isEmpty()) {
            QVERIFY(!cover);
            if (error.isEmpty())
                QCOMPARE(why, QString());
            else
                QVERIFY2(why.contains(error), qPrintable(why));
            return;
        }
        QVERIFY2(cover, qPrintable(why));
        QCOMPARE(QString::fromLatin1(cover->mime), mime);
        QCOMPARE(cover->bytes, kind == "png" ? png : jpeg);
    }

    // The lyrics file in each encoding; GBK falls back to UTF-8 with a byte-order mark, with a warning, for
    // lyrics it cannot spell.
    void lyricsEncodings_data()
    {
        QTest::addColumn<int>("encoding"); // LrcEncoding
        QTest::addColumn<QString>("lyrics");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("warned");
        const QString plain = QStringLiteral("[00:01]月光\n[00:02]下的歌");
        const QString emoji = QStringLiteral("[00:01]月光\n[00:02]🎵");
        const QByteArray plainUtf8 = QStringLiteral("[00:01]月光\r\n[00:02]下的歌").toUtf8();
        const QByteArray emojiUtf8 = QStringLiteral("[00:01]月光\r\n[00:02]🎵").toUtf8();
        const QByteArray mark("\xEF\xBB\xBF");
        QTest::newRow("UTF-8") << int(LrcEncoding::Utf8) << emoji << emojiUtf8 << false;
        QTest::newRow("UTF-8-BOM") << int(LrcEncoding::Utf8Bom) << plain << mark + plainUtf8 << false;
        QTest::newRow("GBK") << int(LrcEncoding::Gbk) << plain
                             << QByteArray("[00:01]\xD4\xC2\xB9\xE2\r\n[00:02]\xCF\xC2\xB5\xC4\xB8\xE8") << false;
        QTest::newRow("GBK cannot spell it") << int(LrcEncoding::Gbk) << emoji << mark + emojiUtf8 << true;
        QTest::newRow("GBK, empty lyrics") << int(LrcEncoding::Gbk) << QString("") << QByteArray() << false;
    }
    void lyricsEncodings()
    {
        QFETCH(int, encoding);
        QFETCH(QString, lyrics);
        QFETCH(QByteArray, expected);
        QFETCH(bool, warned);
        const QString songUrl = serve("/lyrics/song.mp3", tagged);
        QTemporaryDir dir;
        SongFileOptions options;
        options.lrc_encoding = LrcEncoding(encoding);
        support::LogCapture log;
        const QStringList events =
            runWorker(dir.path() + "/", {row(1, QStringLiteral("月光"), QStringLiteral("林小雨"), songUrl, lyrics)},
                      options);
        QCOMPARE(events, (QStringList{"1:0", "1:1", "1:2", "P100"}));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("月光 - 林小雨.lrc"))), expected);
        QCOMPARE(readFile(dir.filePath(QStringLiteral("月光 - 林小雨.mp3"))), tagged);
        const QStringList seen = warnings(log);
        if (!warned) {
            QCOMPARE(seen, QStringList{});
            return;
        }
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.first().contains("GBK") && seen.first().contains(QStringLiteral("月光 - 林小雨")),
                 qPrintable(seen.first()));
    }
};

QTEST_MAIN(TestWorkerSongFiles)
#include "test_worker_song_files.moc"
