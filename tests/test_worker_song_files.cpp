// How the worker writes song files when the settings ask for more than the server's bytes: ID3v2 tags with
// the cover fetched from the record's address (read back by a second reader, ffprobe), and the lyrics
// encodings. Real songs made by ffmpeg, real HTTPS to the loopback stand-in, real files in a fresh folder.
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "downloader/SongTagger.h"
#include "platform/log.h"
#include "standin/standin.h"
#include "support/rows.h"
#include "support/support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {

using support::picture;
using support::readFile;
using support::row;

// Runs one worker with `options` to its end; the statuses and progress values as "index:status" / "P<n>".
QStringList runWorker(const QString &folder, const QList<MusicRow> &rows, const SongFileOptions &options)
{
    MusicDownLoad client;
    Music_Download_Thread worker(&client, folder, rows, options);
    QStringList events;
    QObject context;
    QObject::connect(&worker, &Music_Download_Thread::_signal, &context,
                     [&](int value) { events << QStringLiteral("P%1").arg(value); });
    QObject::connect(&worker, &Music_Download_Thread::_signal2, &context, [&](int index, int status) {
        events << QStringLiteral("%1:%2").arg(index).arg(status);
    });
    bool finished = false;
    QObject::connect(&worker, &QThread::finished, &context, [&] { finished = true; });
    worker.start();
    if (!QTest::qWaitFor([&] { return finished; }, 120000))
        events << QStringLiteral("<timed out>");
    worker.wait();
    return events;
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

// ---- Tags built byte by byte, as other programs write them -----------------------------------------------

QByteArray bigEndian(quint32 n, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((n >> (8 * i)) & 0xFF));
    return out;
}

QByteArray syncSafe(quint32 n)
{
    const char bytes[] = {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F),
                          char(n & 0x7F)};
    return QByteArray(bytes, 4);
}

QByteArray littleEndian(quint32 n)
{
    const char bytes[] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF),
                          char((n >> 24) & 0xFF)};
    return QByteArray(bytes, 4);
}

// One frame of an ID3v2 tag of `version` (2, 3 or 4).
QByteArray id3Frame(int version, const QByteArray &id, const QByteArray &content)
{
    if (version == 2)
        return id + bigEndian(quint32(content.size()), 3) + content;
    const QByteArray size =
        version == 4 ? syncSafe(quint32(content.size())) : bigEndian(quint32(content.size()), 4);
    return id + size + QByteArray(2, '\0') + content;
}

// An ID3v2 tag of `frames` and `padding` zero bytes, whose size field claims `extra` bytes more than that.
QByteArray id3Tag(int version, const QByteArray &frames, int padding = 0, int extra = 0)
{
    return QByteArray("ID3") + char(version) + QByteArray(2, '\0') +
           syncSafe(quint32(frames.size() + padding + extra)) + frames + QByteArray(padding, '\0');
}

QByteArray id3v1Tag(const QByteArray &title)
{
    QByteArray tag = "TAG" + title.leftJustified(30, '\0', true) + QByteArray(94, '\0');
    tag.append(char(0xFF)); // no genre
    return tag;
}

QByteArray apeTag(const QByteArray &title)
{
    const QByteArray item = littleEndian(quint32(title.size())) + littleEndian(0) + "Title" + '\0' + title;
    return item + "APETAGEX" + littleEndian(2000) + littleEndian(quint32(item.size() + 32)) +
           littleEndian(1) + littleEndian(0) + QByteArray(8, '\0');
}

// The frames of the ID3v2.3 or 2.4 tag at the start of `song`: id and content, in order.
QList<QPair<QByteArray, QByteArray>> id3Frames(const QByteArray &song)
{
    QList<QPair<QByteArray, QByteArray>> frames;
    if (!song.startsWith("ID3") || song.size() < 10)
        return frames;
    const bool v4 = song[3] == 4;
    const auto byte = [&song](int i) { return quint32(uchar(song[i])); };
    const int end = 10 + int((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9));
    for (int at = 10; at + 10 <= end && song[at] != '\0';) {
        const int size =
            v4 ? int((byte(at + 4) << 21) | (byte(at + 5) << 14) | (byte(at + 6) << 7) | byte(at + 7))
               : int((byte(at + 4) << 24) | (byte(at + 5) << 16) | (byte(at + 6) << 8) | byte(at + 7));
        frames.append({song.mid(at, 4), song.mid(at + 10, size)});
        at += 10 + size;
    }
    return frames;
}

// The md5 of the audio as ffmpeg decodes it.
QByteArray decodedMd5(const QString &path)
{
    const support::ProcessResult r = support::runProcess(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
    return r.started && r.exitCode == 0 ? r.out.trimmed() : QByteArray("<not decoded>");
}

} // namespace

class TestWorkerSongFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<standin::Server> server;
    QByteArray mp3;    // made by ffmpeg, no tag of its own
    QByteArray tagged; // silent frames behind an ID3v2.4 tag with another title and artist
    QByteArray png;
    QByteArray jpeg;
    QByteArray audio; // MPEG frames and nothing else: ffmpeg's tone, or silent frames without ffmpeg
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
                           "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", out});
            QCOMPARE(made.exitCode, 0);
            mp3 = readFile(out);
            QVERIFY(mp3.size() > 1000);
        }
        audio = haveFfmpeg ? mp3 : standin::silentMp3(60);
    }
    void cleanupTestCase() { server.reset(); }

    // Tags on: every row still reports 0, 1, 2 and the progress; the tags, the lyrics and the cover are read
    // back by ffprobe, and ffmpeg still decodes the audio. A tag the server sent is replaced, not doubled.
    void tagsReadBack_data()
    {
        QTest::addColumn<QString>("song");    // "tone" (ffmpeg's, untagged) or "tagged" (the server's tag)
        QTest::addColumn<QString>("cover");   // "png", "jpeg", "404", "svg", "none"
        QTest::addColumn<QString>("codec");   // what ffprobe should see; empty: no picture
        QTest::addColumn<QString>("warning"); // a part of the one expected warning; empty: none
        QTest::newRow("png cover") << "tone"
                                   << "png"
                                   << "png"
                                   << "";
        QTest::newRow("jpeg cover, server's tag") << "tagged"
                                                  << "jpeg"
                                                  << "mjpeg"
                                                  << "";
        QTest::newRow("cover 404") << "tone"
                                   << "404"
                                   << ""
                                   << "refused by the server with status 404";
        QTest::newRow("cover not a picture") << "tone"
                                             << "svg"
                                             << ""
                                             << "not a JPEG or PNG picture";
        QTest::newRow("no cover address") << "tagged"
                                          << "none"
                                          << ""
                                          << "";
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
        const QStringList events = runWorker(
            dir.path() + "/",
            {row(4, QStringLiteral("月光"), QStringLiteral("林小雨"), songUrl, lyrics, pic)}, options);
        QCOMPARE(events, (QStringList{"4:0", "4:1", "4:2", "P100"}));

        const QString path = dir.filePath(QStringLiteral("月光 - 林小雨.mp3"));
        // ID3v2.3, which older players read; an ID3v2.4 tag of the server's stays one, with all its frames.
        QCOMPARE(readFile(path).left(4), QByteArray(song == "tone" ? "ID3\x03" : "ID3\x04"));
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

    // Tagging never costs a byte of audio: a song whose existing tag ends where its frames begin is tagged
    // with everything after that tag kept byte for byte (and decodes to the same audio); a song whose tag
    // claims what is not its own, or that is no MP3 data, stays exactly as saved, with a warning.
    void taggingKeepsTheAudio_data()
    {
        QTest::addColumn<QByteArray>("song");
        QTest::addColumn<int>("keptFrom"); // where the part that must stay begins; -1: the song left as saved
        QTest::addColumn<QString>("warning");
        const QByteArray title = id3Frame(4, "TIT2", QByteArray("\x03old", 4));
        const QByteArray v22 = id3Tag(2, id3Frame(2, "TT2", QByteArray("\0old", 4)));
        const QByteArray v23 = id3Tag(3, id3Frame(3, "TIT2", QByteArray("\0old", 4)));
        const QByteArray v24 = id3Tag(4, title, 256);
        QTest::newRow("no tag") << audio << 0 << "";
        QTest::newRow("ID3v2.2") << v22 + audio << int(v22.size()) << "";
        QTest::newRow("ID3v2.3") << v23 + audio << int(v23.size()) << "";
        QTest::newRow("ID3v2.4 with padding") << v24 + audio << int(v24.size()) << "";
        QTest::newRow("ID3v1 at the end") << audio + id3v1Tag("old") << 0 << "";
        QTest::newRow("APE tag at the end") << v23 + audio + apeTag("old") << int(v23.size()) << "";
        QTest::newRow("tag size 0x0FFFFFFF") << QByteArray("ID3\x04\0\0\x7F\x7F\x7F\x7F", 10) + audio << -1
                                             << "ID3v2 tag claims 268435465 bytes";
        QTest::newRow("tag size 4 KiB too large")
            << id3Tag(4, title, 0, 4096) + audio << -1 << "ID3v2 tag claims";
        QTest::newRow("tag size 10 bytes too large")
            << id3Tag(4, title, 0, 10) + audio << -1 << "ID3v2 tag claims";
        QTest::newRow("truncated tag")
            << id3Tag(4, title + id3Frame(4, "TXXX", QByteArray(3000, 'x'))).left(1500) << -1
            << "ID3v2 tag claims";
        // A tag that TagLib would write back with fewer of the song's own frames than it holds.
        const QByteArray own = title +
                               id3Frame(4, "TALB",
                                        QByteArray("\x03"
                                                   "album",
                                                   6)) +
                               id3Frame(4, "TXXX", QByteArray("\x03mood\0calm", 10));
        QByteArray footered = id3Tag(4, own);
        footered[5] = char(0x10); // a footer follows the frames
        footered += "3DI" + footered.mid(3, 7);
        QTest::newRow("ID3v2.4 with a footer") << footered + audio << -1 << "of the song's own frames";
        const QByteArray v23own = id3Frame(3, "TIT2", QByteArray("\0old", 4)) +
                                  id3Frame(3, "T-?x", QByteArray("\0odd", 4)) +
                                  id3Frame(3, "TALB", QByteArray("\0album", 6));
        QTest::newRow("a frame after one with an invalid id")
            << id3Tag(3, v23own) + audio << -1 << "of the song's own frames";
        // Extended headers and unsynchronisation: TagLib reads the frames behind them, except after an
        // ID3v2.3 extended header, whose size it takes as ID3v2.4's (without the size's own 4 bytes): it
        // would lose the frames, so the song stays as saved.
        QByteArray extended23 =
            id3Tag(3, QByteArray("\0\0\0\x06\0\0\0\0\0\0", 10) + v23own.left(14) + v23own.mid(28));
        extended23[5] = char(0x40);
        QTest::newRow("ID3v2.3 with an extended header")
            << extended23 + audio << -1 << "of the song's own frames";
        QByteArray extended24 = id3Tag(4, QByteArray("\0\0\0\x06\x01\0", 6) + own);
        extended24[5] = char(0x40);
        QTest::newRow("ID3v2.4 with an extended header")
            << extended24 + audio << int(extended24.size()) << "";
        QByteArray unsynchronised = id3Tag(3, v23own.left(14) + v23own.mid(28));
        unsynchronised[5] = char(0x80);
        QTest::newRow("ID3v2.3, unsynchronised")
            << unsynchronised + audio << int(unsynchronised.size()) << "";
        QTest::newRow("0 bytes") << QByteArray() << -1 << "not MP3 data";
        QTest::newRow("text that starts with ID3")
            << QByteArray("ID3 tags are explained in this text, which holds no audio.\n").repeated(20) << -1
            << "not MP3 data";
        QTest::newRow("UTF-16 text with a byte-order mark")
            << QByteArray("\xFF\xFE") +
                   QByteArray(reinterpret_cast<const char *>(
                                  QStringLiteral("一首歌的歌词，不是音乐。").repeated(30).utf16()),
                              30 * 12 * 2)
            << -1 << "not MP3 data";
    }
    void taggingKeepsTheAudio()
    {
        QFETCH(QByteArray, song);
        QFETCH(int, keptFrom);
        QFETCH(QString, warning);
        const std::string path =
            "/keep/" + QByteArray::number(qHash(QString(QTest::currentDataTag()))).toStdString();
        const QString songUrl = serve(path, song);
        QTemporaryDir dir;
        SongFileOptions options;
        options.write_tags = true;
        support::LogCapture log;
        const QStringList events =
            runWorker(dir.path() + "/", {row(0, "t", "a", songUrl, QVariant(false))}, options);
        QCOMPARE(events, (QStringList{"0:0", "0:1", "0:2", "P100"}));
        const QByteArray saved = readFile(dir.filePath("t - a.mp3"));
        const QStringList seen = warnings(log);
        if (keptFrom < 0) {
            QCOMPARE(saved, song);
            QCOMPARE(seen.size(), 1);
            QVERIFY2(seen.first().contains(warning) && seen.first().contains("t - a"),
                     qPrintable(seen.first()));
            return;
        }
        QCOMPARE(seen, QStringList{});
        QVERIFY(saved.startsWith("ID3"));
        QVERIFY(saved.size() > song.size() - keptFrom);
        QVERIFY2(saved.endsWith(song.mid(keptFrom)),
                 "the audio after the old tag was not kept byte for byte");
        if (haveFfmpeg) {
            QTemporaryDir before;
            QFile original(before.filePath("before.mp3"));
            QVERIFY(original.open(QIODevice::WriteOnly) && original.write(song) == song.size());
            original.close();
            QCOMPARE(decodedMd5(dir.filePath("t - a.mp3")), decodedMd5(original.fileName()));
        }
    }

    // Every frame of the server's tag stays; an ID3v2.4 tag is written as one, so that its frames that
    // ID3v2.3 cannot hold (RVA2, TMOO) and its own date (TDRC) are kept as they were.
    void serversFramesKept_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArrayList>("kept"); // id, content, id, content...
        QTest::newRow("ID3v2.4") << 4
                                 << QByteArrayList{"RVA2",
                                                   QByteArray("track\0\x01\xFC\x00\x00", 10),
                                                   "TMOO",
                                                   QByteArray("\0calm", 5),
                                                   "TDRC",
                                                   QByteArray("\0"
                                                              "2021-05-06",
                                                              11)};
        QTest::newRow("ID3v2.3") << 3
                                 << QByteArrayList{"TYER",
                                                   QByteArray("\0"
                                                              "2021",
                                                              5),
                                                   "TXXX", QByteArray("\0mood\0calm", 10)};
    }
    void serversFramesKept()
    {
        QFETCH(int, version);
        QFETCH(QByteArrayList, kept);
        QByteArray frames = id3Frame(version, "TIT2", QByteArray("\0old", 4));
        for (int i = 0; i < kept.size(); i += 2)
            frames += id3Frame(version, kept[i], kept[i + 1]);
        const QString songUrl = serve("/frames/" + std::to_string(version), id3Tag(version, frames) + audio);
        QTemporaryDir dir;
        SongFileOptions options;
        options.write_tags = true;
        support::LogCapture log;
        const QStringList events = runWorker(
            dir.path() + "/", {row(0, QStringLiteral("月光"), "a", songUrl, QVariant(false))}, options);
        QCOMPARE(events, (QStringList{"0:0", "0:1", "0:2", "P100"}));
        QCOMPARE(warnings(log), QStringList{});
        const QByteArray saved = readFile(dir.filePath(QStringLiteral("月光 - a.mp3")));
        QCOMPARE(int(saved[3]), version);
        const QList<QPair<QByteArray, QByteArray>> found = id3Frames(saved);
        for (int i = 0; i < kept.size(); i += 2)
            QVERIFY2(found.contains({kept[i], kept[i + 1]}), kept[i].constData());
        QStringList titles;
        for (const auto &frame : found)
            if (frame.first == "TIT2")
                titles << QString::fromUtf16(reinterpret_cast<const char16_t *>(frame.second.constData() + 3),
                                             (frame.second.size() - 3) / 2)
                              .remove(QChar(0));
        QCOMPARE(titles, QStringList{QStringLiteral("月光")});
    }

    // The lyrics frame holds the whole lyrics, without the NUL characters that would cut it short.
    void tagLyricsWithoutNul()
    {
        const QString songUrl = serve("/nul/song.mp3", audio);
        QTemporaryDir dir;
        SongFileOptions options;
        options.write_tags = true;
        QString lyrics = QStringLiteral("[00:01]第一行\n[00:02]第二行");
        lyrics.insert(10, QChar(0));
        const QStringList events = runWorker(dir.path() + "/", {row(0, "t", "a", songUrl, lyrics)}, options);
        QCOMPARE(events, (QStringList{"0:0", "0:1", "0:2", "P100"}));
        const QString clean = QStringLiteral("[00:01]第一行\n[00:02]第二行");
        const QByteArray utf16(reinterpret_cast<const char *>(clean.utf16()), clean.size() * 2);
        QByteArray uslt;
        for (const auto &frame : id3Frames(readFile(dir.filePath("t - a.mp3"))))
            if (frame.first == "USLT")
                uslt = frame.second;
        QVERIFY2(uslt.endsWith(utf16), uslt.toHex().constData());
    }

    // Tags off (the default): the song file is the server's bytes exactly, its tag untouched, and the
    // cover is not even fetched.
    void tagsOffKeepsTheBytes()
    {
        const QString songUrl = serve("/plain/song.mp3", tagged);
        const QString picUrl = serve("/plain/cover.png", png, "image/png");
        server->clearRequests();
        QTemporaryDir dir;
        const QStringList events =
            runWorker(dir.path() + "/", {row(0, "t", "a", songUrl, QStringLiteral("[00:01]词"), picUrl)},
                      SongFileOptions{});
        QCOMPARE(events, (QStringList{"0:0", "0:1", "0:2", "P100"}));
        QCOMPARE(readFile(dir.filePath("t - a.mp3")), tagged);
        QCOMPARE(server->requestCount(), 1);
    }

    // A song that cannot be tagged stays exactly as it was saved, with a warning; the row is still done.
    void untaggableSongKept()
    {
        const QByteArray notMp3 = "\x00\x00\x00\x20"
                                  "ftypM4A not an mp3 at all";
        const QString songUrl = serve("/bad/song.mp3", notMp3);
        QTemporaryDir dir;
        SongFileOptions options;
        options.write_tags = true;
        support::LogCapture log;
        const QStringList events =
            runWorker(dir.path() + "/",
                      {row(2, "t", "a", songUrl, QVariant(false), serve("/bad/c.png", png))}, options);
        QCOMPARE(events, (QStringList{"2:0", "2:1", "2:2", "P100"}));
        QCOMPARE(readFile(dir.filePath("t - a.mp3")), notMp3);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"t - a.mp3"});
        const QStringList seen = warnings(log);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.first().contains("not MP3 data") && seen.first().contains("t - a"),
                 qPrintable(seen.first()));
    }

    // The cover fetch and its bounds, without the worker.
    void coverFetch_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mime");  // empty: no cover
        QTest::addColumn<QString>("error"); // a part of the reason; empty: none
        QTest::newRow("png") << "png"
                             << "image/png"
                             << "";
        QTest::newRow("jpeg, redirected") << "redirect"
                                          << "image/jpeg"
                                          << "";
        QTest::newRow("404") << "404"
                             << ""
                             << "status 404";
        QTest::newRow("html called jpeg") << "html"
                                          << ""
                                          << "not a JPEG or PNG picture";
        QTest::newRow("png signature, then html") << "pnghtml"
                                                  << ""
                                                  << "not a JPEG or PNG picture";
        QTest::newRow("jpeg start, then html") << "jpeghtml"
                                               << ""
                                               << "not a JPEG or PNG picture";
        QTest::newRow("png cut short") << "pngcut"
                                       << ""
                                       << "not a JPEG or PNG picture";
        QTest::newRow("jpeg cut short") << "jpegcut"
                                        << ""
                                        << "not a JPEG or PNG picture";
        QTest::newRow("jpeg, sound structure, broken image data")
            << "jpegbroken"
            << ""
            << "not a JPEG or PNG picture (Corrupt JPEG data";
        QTest::newRow("too many pixels") << "wide"
                                         << ""
                                         << "a picture of 400 x 30 pixels, more than 10000";
        QTest::newRow("too big, announced") << "big"
                                            << ""
                                            << "larger than 4096 bytes";
        QTest::newRow("too big, not announced") << "bigchunked"
                                                << ""
                                                << "larger than 4096 bytes";
        QTest::newRow("connection refused") << "refused"
                                            << ""
                                            << "Couldn't connect";
        QTest::newRow("local file") << "file"
                                    << ""
                                    << "not a web address";
        QTest::newRow("null") << "null"
                              << ""
                              << "";
        QTest::newRow("false") << "false"
                               << ""
                               << "";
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
        else if (kind == "pnghtml")
            pic = serve(path, "\x89PNG\r\n\x1A\n<html><body>gone</body></html>", "image/png");
        else if (kind == "jpeghtml")
            pic = serve(path, "\xFF\xD8\xFF<html><body>gone</body></html>", "image/jpeg");
        else if (kind == "pngcut")
            pic = serve(path, png.left(png.size() / 2), "image/png");
        else if (kind == "jpegcut")
            pic = serve(path, jpeg.left(jpeg.size() / 2), "image/jpeg");
        else if (kind == "jpegbroken") {
            // Every segment as it was, up to the start of scan; then bytes that are no image data, and the
            // end of image.
            const int scan = jpeg.indexOf("\xFF\xDA");
            QVERIFY(scan > 0);
            const int data = scan + 2 + ((uchar(jpeg[scan + 2]) << 8) | uchar(jpeg[scan + 3]));
            const int end = jpeg.lastIndexOf("\xFF\xD9");
            QVERIFY(end > data);
            pic = serve(path, jpeg.left(data) + QByteArray(end - data, '\xAA') + jpeg.mid(end), "image/jpeg");
        } else if (kind == "wide") {
            pic = serve(path, picture("PNG", qRgb(255, 255, 255), QSize(400, 30)), "image/png");
        } else if (kind == "big")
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
        limits.max_pixels = 10000;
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

    // The cover check is bounded in work: a JPEG of more scans than an encoder writes is refused before it is
    // decoded, whatever its size (100,000 scans of a 5000 x 5000 picture in 5 MiB once cost minutes of CPU);
    // an encoder's progressive JPEG and 32 scans pass. Fetched from the stand-in, with the program's bounds.
    void coverWork_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mime");  // empty: no cover
        QTest::addColumn<QString>("error"); // a part of the reason, when refused
        QImage image(600, 600, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        QByteArray progressive;
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(true);
        QVERIFY(writer.write(image));
        QTest::newRow("an encoder's progressive JPEG") << progressive << "image/jpeg"
                                                       << "";
        // 64 scans of refinements over 5000 x 5000 in four components cost over 2 s of CPU (3.7 MB).
        QTest::newRow("32 scans") << standin::manyScanJpeg(2000, 2000, 31) << "image/jpeg"
                                  << "";
        QTest::newRow("33 scans") << standin::manyScanJpeg(2000, 2000, 32) << ""
                                  << "a JPEG of more than 32 scans";
        QTest::newRow("64 scans") << standin::manyScanJpeg(2000, 2000, 63) << ""
                                  << "a JPEG of more than 32 scans";
        const QByteArray hostile = standin::manyScanJpeg(5000, 5000, 100000);
        QVERIFY(hostile.size() <= CoverLimits().max_bytes);
        QTest::newRow("100,000 scans in 5 MiB") << hostile << ""
                                                << "a JPEG of more than 32 scans";
        // A PNG's text and profile chunks are inflated by the decoder, each to megabytes from a few kilobytes
        // (650 of them in 5 MiB cost half a minute), and image data past the picture's pixels to its end, be
        // it gigabytes (from 5 MiB), before the decoder says so.
        QTest::newRow("png, 8 compressed text chunks") << standin::greyPng(64, 64, 8, 1 << 20) << "image/png"
                                                       << "";
        QTest::newRow("png, 9 compressed text chunks")
            << standin::greyPng(64, 64, 9, 1 << 20) << ""
            << "a PNG of more than 8 compressed text or profile chunks";
        QTest::newRow("png, image data to the last pixel") << standin::greyPng(300, 200) << "image/png"
                                                           << "";
        QTest::newRow("png, one byte of image data past its pixels")
            << standin::greyPng(300, 200, 0, 0, 1) << ""
            << "a PNG whose image data holds more than its 300 x 200 pixels";
        QTest::newRow("png, 100 MB of image data past its pixels")
            << standin::greyPng(300, 200, 0, 0, 100'000'000) << ""
            << "a PNG whose image data holds more than";
    }
    void coverWork()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mime);
        QFETCH(QString, error);
        const QString tag = QString(QTest::currentDataTag()).replace(' ', '_').replace(',', '_');
        const QString pic = serve("/work/" + tag.toStdString() + ".jpg", bytes, "image/jpeg");
        QString why;
        const std::optional<CoverImage> cover = FetchCover(pic, &why);
        QCOMPARE(cover ? QString::fromLatin1(cover->mime) : QString(), mime);
        if (!error.isEmpty())
            QVERIFY2(why.contains(error), qPrintable(why));
    }

    // A stop reaches the check itself, not only the fetch: asked once the decoder has read a few pieces, the
    // check ends with "stopped"; a check not stopped passes the same bytes.
    void coverCheckStops()
    {
        QImage noise(600, 600, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, qRgb((x * 31) % 256, (y * 17) % 256, (x * y) % 256));
        QByteArray largePng;
        QBuffer buffer(&largePng);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(noise.save(&buffer, "PNG"));
        QVERIFY(largePng.size() > 5 * 4096); // read in several pieces
        for (const QByteArray &bytes : {standin::manyScanJpeg(5000, 5000, 31), largePng}) {
            int asked = 0;
            QString why;
            QCOMPARE(JudgeCover(bytes, CoverLimits().max_pixels, &why, [&] { return ++asked > 3; }),
                     QByteArray());
            QCOMPARE(why, QStringLiteral("stopped"));
            QVERIFY(asked > 3);
            QVERIFY(!JudgeCover(bytes, CoverLimits().max_pixels, &why, [] { return false; }).isEmpty());
        }
    }

    // A window closed while a saved song's cover is checked: the worker is asked to stop and ends at once,
    // the song saved as the server sent it.
    void stopDuringTheCoverCheck()
    {
        const QString songUrl = serve("/during/song.mp3", tagged);
        const QString picUrl =
            serve("/during/cover.jpg", standin::manyScanJpeg(5000, 5000, 100000), "image/jpeg");
        QTemporaryDir dir;
        SongFileOptions options;
        options.write_tags = true;
        MusicDownLoad client;
        Music_Download_Thread worker(&client, dir.path() + "/",
                                     {row(0, "t", "a", songUrl, QVariant(false), picUrl)}, options);
        server->clearRequests();
        worker.start();
        QVERIFY(server->waitForRequests(2)); // the song, then the cover
        worker.requestInterruption();
        QVERIFY(worker.wait(30000));
        QCOMPARE(readFile(dir.filePath("t - a.mp3")), tagged);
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
                             << QByteArray("[00:01]\xD4\xC2\xB9\xE2\r\n[00:02]\xCF\xC2\xB5\xC4\xB8\xE8")
                             << false;
        QTest::newRow("GBK cannot spell it") << int(LrcEncoding::Gbk) << emoji << mark + emojiUtf8 << true;
        QTest::newRow("GBK, empty lyrics") << int(LrcEncoding::Gbk) << QString("") << QByteArray() << false;
        QTest::newRow("NUL characters dropped")
            << int(LrcEncoding::Utf8)
            << QStringLiteral("[00:01]月光\n[00:02]下的歌").insert(9, QChar(0)).append(QChar(0)) << plainUtf8
            << false;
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
            runWorker(dir.path() + "/",
                      {row(1, QStringLiteral("月光"), QStringLiteral("林小雨"), songUrl, lyrics)}, options);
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
