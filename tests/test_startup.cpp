// Start-up of the real main.exe as a child process in a fresh folder, with the remote configuration unset:
// every line on standard error is in the log format, the update gate's line comes first, then the lines
// of the window's construction in their order; a second start reads the file the first one wrote.
#include "download_list.h"
#include "support/support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

struct LogLine
{
    QString file;
    QString level;
    QString message;
};

// Runs main.exe in `folder` until its standard error holds `last` and, when `file` is given, that file
// exists in the folder (it is saved after its log line), then ends it (offscreen nothing can close its
// window). Returns the lines it had written, or an empty list when `last` never came.
QStringList runUntil(const QString &folder, const QString &last, const QString &file = QString())
{
    QDir(folder).mkpath("run");
    QFile::setPermissions(folder + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"SONVIRE_CONFIG_URL", "SONVIRE_APP_ID", "SONVIRE_APP_SECRET", "SONVIRE_LOOKUP_URL"})
        env.insert(name, QString());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", folder + "/run");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(SONVIRE_MAIN_EXE), QStringList{});
    if (!process.waitForStarted(30000))
        return {};
    QByteArray err;
    QDeadlineTimer deadline(60000);
    const auto done = [&] {
        return err.contains(last.toUtf8()) && (file.isEmpty() || QFileInfo::exists(folder + '/' + file));
    };
    while (!done() && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    process.kill();
    process.waitForFinished(30000);
    err += process.readAllStandardError();
    if (!err.contains(last.toUtf8()))
        return {};
    // Windows' C runtime writes standard error in text mode: its lines end in CR LF.
    return QString::fromUtf8(err).remove(QLatin1Char('\r')).split('\n', Qt::SkipEmptyParts);
}

QList<LogLine> parse(const QStringList &lines, QStringList *malformed)
{
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}  (\\S+)\\[line:\\d+\\]  "
                       "(INFO|WARNING|ERROR): (.*)$"));
    QList<LogLine> out;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = shape.match(line);
        if (m.hasMatch())
            out.append({m.captured(1), m.captured(2), m.captured(3)});
        else
            malformed->append(line);
    }
    return out;
}

QStringList fromFile(const QList<LogLine> &lines, const QString &file)
{
    QStringList out;
    for (const LogLine &line : lines)
        if (line.file == file)
            out.append(line.level + ": " + line.message);
    return out;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstAndSecondStart()
    {
        support::TempFolder folder;
        const QString w = QDir::toNativeSeparators(folder.path());
        const QString sep = QDir::separator();

        QStringList malformed;
        const QList<LogLine> first =
            parse(runUntil(folder.path(), "Config.ini not exists, create.", "config.ini"), &malformed);
        QVERIFY(!first.isEmpty());
        QCOMPARE(malformed, QStringList{}); // logging is configured before anything is written
        QCOMPARE(first.first().file, QStringLiteral("update_gate.cpp")); // the gate runs before the window
        QCOMPARE(first.first().level, QStringLiteral("INFO"));
        QCOMPARE(fromFile(first, "update_gate.cpp").size(), 1);
        QCOMPARE(
            fromFile(first, "MainWinodw.cpp"),
            (QStringList{"INFO: download mode change to 音乐名称|歌手", "INFO: Platform index changed to QQ",
                         "INFO: Process Init Done!", "INFO: Config.ini not exists, create."}));
        QVERIFY(QFileInfo(folder.filePath("music")).isDir());
        QCOMPARE(folder.read("config.ini"),
                 ("music_download_path=" + w + sep + "music" + sep + "\r\nmuiscplayer2_path=" + w + sep +
                  "MusicPlayer2_x64" + sep + "MusicPlayer2.exe")
                     .toUtf8());

        const QList<LogLine> second = parse(runUntil(folder.path(), "config_init success :"), &malformed);
        QVERIFY(!second.isEmpty());
        QCOMPARE(malformed, QStringList{});
        const QString escaped = QString(w).replace("\\", "\\\\");
        const QString esep = QString(sep).replace("\\", "\\\\");
        QCOMPARE(fromFile(second, "MainWinodw.cpp"),
                 (QStringList{
                     "INFO: download mode change to 音乐名称|歌手", "INFO: Platform index changed to QQ",
                     "INFO: Process Init Done!", "INFO: Config.ini exists, reading config.ini.",
                     // The first-start file holds only the two paths: the later settings join with
                     // their defaults.
                     "WARNING: config.ini has no write_tags, using the default: 0",
                     "WARNING: config.ini has no lrc_encoding, using the default: UTF-8",
                     "WARNING: config.ini has no concurrent_downloads, using the default: 1",
                     "WARNING: config.ini has no skip_existing, using the default: 0",
                     "WARNING: config.ini has no file_name_pattern, using the default: {title} - {artist}",
                     "WARNING: config.ini has no lookup_url, using the default: ",
                     "WARNING: config.ini has no concurrent_lookups, using the default: 4",
                     "INFO: config_init success :{'music_download_path': '" + escaped + esep + "music" +
                         esep + "', 'muiscplayer2_path': '" + escaped + esep + "MusicPlayer2_x64" + esep +
                         "MusicPlayer2.exe', 'write_tags': '0', 'lrc_encoding': 'UTF-8', "
                         "'concurrent_downloads': '1', 'skip_existing': '0', "
                         "'file_name_pattern': '{title} - {artist}', 'lookup_url': '', "
                         "'concurrent_lookups': '4'}"}));
    }

    // The password of the lookup address in config.ini is not on standard error: the settings' line shows
    // the address with "***" in its place, also where the password holds what no parser takes for one (a
    // "/", "?", "#" or blank, not percent-encoded: the address is then not taken, and a warning names it).
    void lookupPasswordNotLogged_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "https://user:s3cret@127.0.0.1:9/api"
                               << "https://user:***@127.0.0.1:9/api";
        QTest::newRow("percent-encoded") << "https://user:s3cret%2F%40x@127.0.0.1:9/api"
                                         << "https://user:***@127.0.0.1:9/api";
        QTest::newRow("IPv6 host") << "https://user:s3cret@[::1]:9/api"
                                   << "https://user:***@[::1]:9/api";
        QTest::newRow("a slash in it") << "https://user:s3/cret@127.0.0.1:9/api"
                                       << "https://user:***@127.0.0.1:9/api";
        QTest::newRow("a question mark in it") << "https://user:s3?cret@127.0.0.1:9/api"
                                               << "https://user:***@127.0.0.1:9/api";
        QTest::newRow("a blank in it") << "https://user:s3 cret@127.0.0.1:9/api"
                                       << "https://user:***@127.0.0.1:9/api";
    }
    void lookupPasswordNotLogged()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        support::TempFolder folder;
        QVERIFY(folder.write("config.ini", "music_download_path=X\r\nmuiscplayer2_path=P\r\nlookup_url=" +
                                               address.toUtf8() + "\r\n"));
        const QStringList lines = runUntil(folder.path(), "config_init success :");
        QVERIFY(!lines.isEmpty());
        QVERIFY2(!lines.join('\n').contains("cret"), qPrintable(lines.join('\n')));
        const QStringList settings = lines.filter("config_init success :");
        QCOMPARE(settings.size(), 1);
        QVERIFY2(settings.first().contains("'lookup_url': '" + shown + "'"), qPrintable(settings.first()));
        QVERIFY(folder.read("config.ini").contains(address.toUtf8())); // the setting itself is kept
    }

    // Songs left unfinished by the last run are offered once the window is built and its settings read.
    void unfinishedSongsOffered()
    {
        support::TempFolder folder;
        QVERIFY(folder.write("config.ini", "music_download_path=X\r\nmuiscplayer2_path=P\r\n"));
        KeptRun run;
        run.folder = folder.path() + "/";
        for (int i = 0; i < 3; ++i) {
            MusicRow row;
            row.index = i;
            row.title = QStringLiteral("歌 %1").arg(i);
            run.rows.append(row);
        }
        QVERIFY(folder.write(download_list::kFileName, download_list::encode({run})));
        QStringList malformed;
        const QList<LogLine> lines =
            parse(runUntil(folder.path(), "Unfinished songs of the last run: 3"), &malformed);
        QVERIFY(!lines.isEmpty());
        const QStringList window = fromFile(lines, "MainWinodw.cpp");
        QCOMPARE(window.last(), QStringLiteral("INFO: Unfinished songs of the last run: 3"));
        QVERIFY(window.indexOf(QRegularExpression("^INFO: config_init success :.*")) == window.size() - 2);
        // Unanswered (the program was ended), the list stays for the next start.
        QCOMPARE(folder.read(download_list::kFileName), download_list::encode({run}));
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
