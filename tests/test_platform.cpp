// The small pieces of the platform layer: form encoding, the JSON record writer, log lines, settings, file
// names.
#include "platform/files.h"
#include "platform/form.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/replacing_file.h"
#include "platform/settings.h"
#include "support/support.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>

#include <tlhelp32.h> // after windows.h, which it needs
#endif

using platform::json::Json;

class PlatformTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formEncoding_data();
    void formEncoding();
    void formFieldsKeepOrder();
    void recordWriter_data();
    void recordWriter();
    void recordReadsBack();
    void jsonKeepsTypesApart();
    void jsonDepthBound_data();
    void jsonDepthBound();
    void passwordsHidden_data();
    void passwordsHidden();
    void logLineFormat();
    void logLinesFromThreadsThatEnd();
    void renderMapEscapes();
    void settingsFromEnvironment();
    void forbiddenFileNameChars_data();
    void forbiddenFileNameChars();
    void windowsName_data();
    void windowsName();
    void windowsKey_data();
    void windowsKey();
    void workingDirectoryHasNoTrailingSeparator();
    void joinPath_data();
    void joinPath();
    void fileNameUnits();
    void longestNameReplaced();
    void showInFileBrowser();
};

void PlatformTest::formEncoding_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("unreserved stay") << "AZaz09-._~" << QByteArray("AZaz09-._~");
    QTest::newRow("blank is plus") << "a b  c" << QByteArray("a+b++c");
    QTest::newRow("reserved") << "+&=/?#%" << QByteArray("%2B%26%3D%2F%3F%23%25");
    QTest::newRow("sub-delims") << "!*'()" << QByteArray("%21%2A%27%28%29");
    QTest::newRow("chinese as utf-8, upper-case hex")
        << QString::fromUtf8("周杰伦") << QByteArray("%E5%91%A8%E6%9D%B0%E4%BC%A6");
    QTest::newRow("controls") << QString::fromUtf8("a\nb\t") << QByteArray("a%0Ab%09");
    QTest::newRow("empty") << "" << QByteArray("");
}

void PlatformTest::formEncoding()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    QCOMPARE(platform::form::encodeValue(value), encoded);
}

void PlatformTest::formFieldsKeepOrder()
{
    QCOMPARE(
        platform::form::encode(
            {{"input", QString::fromUtf8("晴天 周杰伦")}, {"filter", "name"}, {"type", "qq"}, {"page", "1"}}),
        QByteArray("input=%E6%99%B4%E5%A4%A9+%E5%91%A8%E6%9D%B0%E4%BC%A6&filter=name&type=qq&page=1"));
}

void PlatformTest::recordWriter_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("separators") << QByteArray(R"({"version":"1.0.1.1","downloadpath":"","information":""})")
                                << QByteArray(
                                       R"({"version": "1.0.1.1", "downloadpath": "", "information": ""})");
    QTest::newRow("chinese as utf-16 escapes")
        << QByteArray("{\"information\":\"修复\"}") << QByteArray(R"({"information": "\u4fee\u590d"})");
    QTest::newRow("astral plane as surrogate pair")
        << QByteArray("{\"a\":\"\xF0\x9F\x8E\xB5\"}") << QByteArray(R"({"a": "\ud83c\udfb5"})");
    QTest::newRow("standard escapes")
        << QByteArray(R"({"a":"q\"b\\n\nt\t"})") << QByteArray(R"({"a": "q\"b\\n\nt\t"})");
    QTest::newRow("nested, numbers, literals")
        << QByteArray(R"({"a":[1,2.5,true,null],"b":{"c":false}})")
        << QByteArray(R"({"a": [1, 2.5, true, null], "b": {"c": false}})");
    QTest::newRow("member order kept")
        << QByteArray(R"({"z":1,"a":2,"m":3})") << QByteArray(R"({"z": 1, "a": 2, "m": 3})");
}

void PlatformTest::recordWriter()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, written);
    const auto parsed = platform::json::parse(input);
    QVERIFY(parsed);
    QCOMPARE(platform::json::writeRecord(*parsed), written);
}

void PlatformTest::recordReadsBack()
{
    Json record = Json::object();
    record["version"] = "1.0.3.0";
    record["information"] = "新版本\n修复🎵";
    const auto back = platform::json::parse(platform::json::writeRecord(record));
    QVERIFY(back);
    QCOMPARE(*back, record);
    QCOMPARE(back->begin().key(), std::string("version"));
}

void PlatformTest::jsonKeepsTypesApart()
{
    const auto v = platform::json::parse(R"({"n":200,"s":"200","f":false,"z":null})");
    QVERIFY(v);
    QVERIFY((*v)["n"].is_number() && (*v)["n"] == 200);
    QVERIFY((*v)["s"].is_string() && (*v)["s"] != 200);
    QVERIFY((*v)["f"].is_boolean() && !(*v)["f"].is_null());
    QVERIFY((*v)["z"].is_null());
    QVERIFY(!platform::json::text((*v)["n"]));
    QCOMPARE(*platform::json::text((*v)["s"]), QStringLiteral("200"));
    QVERIFY(!platform::json::parse("{\"a\":"));
    QVERIFY(!platform::json::parse("<html>"));
}

// One bound for every reader of outside JSON: 64 levels of objects and arrays. Brackets inside texts are no
// levels.
void PlatformTest::jsonDepthBound_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("result"); // -1 read, else the Failure
    const int read = -1, notJson = int(platform::json::Failure::NotJson),
              tooDeep = int(platform::json::Failure::TooDeep);
    const auto arrays = [](int n) { return QByteArray(n, '[') + QByteArray(n, ']'); };
    const auto objects = [](int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += "{\"a\":";
        return out + "0" + QByteArray(n, '}');
    };
    QTest::newRow("64 arrays") << arrays(64) << read;
    QTest::newRow("65 arrays") << arrays(65) << tooDeep;
    QTest::newRow("64 objects") << objects(64) << read;
    QTest::newRow("65 objects") << objects(65) << tooDeep;
    QTest::newRow("100000 arrays") << arrays(100000) << tooDeep;
    QTest::newRow("100000 objects") << objects(100000) << tooDeep;
    QTest::newRow("100000 unclosed") << QByteArray(100000, '[') << tooDeep;
    QTest::newRow("brackets in a text") << "[\"" + QByteArray(1000, '[') + "\"]" << read;
    QTest::newRow("escaped quote, then brackets in the text")
        << "{\"a\":\"\\\"" + QByteArray(1000, '{') + "\"}" << read;
    QTest::newRow("escaped backslash ends the text") << "[\"\\\\\"," + arrays(64) + "]" << tooDeep;
    QTest::newRow("many levels side by side") << "[" + arrays(63) + "," + arrays(63) + "]" << read;
    QTest::newRow("not json") << QByteArray("[[[") << notJson;
}

void PlatformTest::jsonDepthBound()
{
    QFETCH(QByteArray, text);
    QFETCH(int, result);
    platform::json::Failure failure = platform::json::Failure::NotJson;
    if (result == int(platform::json::Failure::NotJson))
        failure = platform::json::Failure::TooDeep; // so that the reason is seen to be set
    const auto parsed = platform::json::parse(text, &failure);
    QCOMPARE(bool(parsed), result == -1);
    if (!parsed)
        QCOMPARE(int(failure), result);
    if (parsed) // what reads back is what was read, through the writer that walks it
        QCOMPARE(*platform::json::parse(platform::json::writeRecord(*parsed)), *parsed);
}

// The password of every address in a text is replaced; nothing else changes.
void PlatformTest::passwordsHidden_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("address") << "https://user:pw@host/a?b#c"
                             << "https://user:***@host/a?b#c";
    QTest::newRow("no path") << "https://user:pw@host"
                             << "https://user:***@host";
    QTest::newRow("port") << "http://u:pw@127.0.0.1:8443/"
                          << "http://u:***@127.0.0.1:8443/";
    QTest::newRow("user only") << "https://user@host/"
                               << "https://user@host/";
    QTest::newRow("empty password") << "https://user:@host/"
                                    << "https://user:***@host/";
    QTest::newRow("no user information") << "https://host:443/a@b"
                                         << "https://host:443/a@b";
    QTest::newRow("@ and : in the password") << "https://u:p:w@x@host/"
                                             << "https://u:***@host/";
    QTest::newRow("encoded") << "https://u:p%40w@host/"
                             << "https://u:***@host/";
    QTest::newRow("in a sentence, twice") << "from https://a:1@h/x to https://b:2@g/ failed"
                                          << "from https://a:***@h/x to https://b:***@g/ failed";
    QTest::newRow("in a rendered map") << "{'lookup_url': 'https://u:p\\'w@h/'}"
                                       << "{'lookup_url': 'https://u:***@h/'}";
    QTest::newRow("query holds @") << "https://h/?next=ftp://u:pw@g/"
                                   << "https://h/?next=ftp://u:***@g/";
    QTest::newRow("addresses back to back") << "a://b:c@x://y:z@h/"
                                            << "a://b:***@x://y:***@h/";
    QTest::newRow("plain text") << "月光 - 林小雨: 12:30 a@b"
                                << "月光 - 林小雨: 12:30 a@b";
    QTest::newRow("scheme alone") << "://"
                                  << "://";
}

void PlatformTest::passwordsHidden()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(platform::log::withoutPasswords(text), shown);
    // One address alone: blanks belong to it.
    QCOMPARE(platform::log::withoutPassword("ftp://user:s3 cret@h/"), QStringLiteral("ftp://user:***@h/"));
    QCOMPARE(platform::log::withoutPassword("https://user:s3/c?r#t@h/a"),
             QStringLiteral("https://user:***@h/a"));
    QCOMPARE(platform::log::withoutPassword(QStringLiteral("no address")), QStringLiteral("no address"));
}

void PlatformTest::logLineFormat()
{
    platform::log::configure();
    platform::log::configure(); // a second call changes nothing
    QStringList lines;
    platform::log::setSink([&](QtMsgType, const QString &line) { lines << line; });
    const int line = __LINE__ + 1;
    qInfo().noquote() << "hello 你好";
    qWarning().noquote() << "careful";
    qCritical().noquote() << "broken";
    qDebug().noquote() << "not at INFO level";
    platform::log::setSink({});
    QCOMPARE(lines.size(), 3);
    const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}  test_platform\.cpp\[line:(\d+)\]  (INFO|WARNING|ERROR): (.*)$)"));
    const QStringList levels = {"INFO", "WARNING", "ERROR"};
    const QStringList texts = {QString::fromUtf8("hello 你好"), "careful", "broken"};
    for (int i = 0; i < 3; ++i) {
        const auto m = shape.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(m.captured(1).toInt(), line + i);
        QCOMPARE(m.captured(2), levels[i]);
        QCOMPARE(m.captured(3), texts[i]);
    }
}

// Workers log from threads of their own, and their threads end. Whatever the log keeps per thread must go
// with its thread without harm: in the Windows build, where thread_local storage is emulated, a per-thread
// object with a destructor was destroyed after its storage had been freed, which damaged the heap (the
// Windows pass runs this under Wine's heap checking, which reports that at once).
void PlatformTest::logLinesFromThreadsThatEnd()
{
    platform::log::configure();
    QMutex mutex;
    QStringList lines;
    platform::log::setSink([&](QtMsgType, const QString &line) {
        QMutexLocker lock(&mutex);
        lines << line;
    });
    constexpr int kThreads = 40;
    for (int i = 0; i < kThreads; ++i) {
        const std::unique_ptr<QThread> thread(
            QThread::create([i] { qInfo().noquote() << "from thread" << i; }));
        thread->start();
        QVERIFY(thread->wait(10000));
    }
    qInfo().noquote() << "from the main thread";
    platform::log::setSink({});
    QCOMPARE(lines.size(), kThreads + 1);
    const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}  test_platform\.cpp\[line:\d+\]  INFO: (.*)$)"));
    for (int i = 0; i <= kThreads; ++i) {
        const auto m = shape.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(m.captured(1), i < kThreads ? QStringLiteral("from thread %1").arg(i)
                                             : QStringLiteral("from the main thread"));
    }
}

void PlatformTest::renderMapEscapes()
{
    QCOMPARE(platform::log::renderMap({}), QStringLiteral("{}"));
    QCOMPARE(platform::log::renderMap({{"music_download_path", "D:\\music\\"}, {"k", "it's\nx"}}),
             QStringLiteral("{'music_download_path': 'D:\\\\music\\\\', 'k': 'it\\'s\\nx'}"));
}

void PlatformTest::settingsFromEnvironment()
{
    const QList<platform::settings::Setting> &all = platform::settings::all();
    QStringList names;
    for (const auto &s : all)
        names << QString::fromLatin1(s.name);
    for (const char *name :
         {"SONVIRE_LOOKUP_URL", "SONVIRE_CONFIG_URL", "SONVIRE_APP_ID", "SONVIRE_APP_SECRET",
          "SONVIRE_SHARE_URL", "SONVIRE_KUGOU_URL", "SONVIRE_MIGU_URL", "SONVIRE_UPDATE_KEY",
          "SONVIRE_FORUM_NAME", "SONVIRE_FORUM_URL", "SONVIRE_CA_BUNDLE", "SONVIRE_MAX_SONG_BYTES"})
        QVERIFY2(names.contains(QLatin1String(name)), name);

    qunsetenv("SONVIRE_KUGOU_URL");
    const QString builtIn = all[names.indexOf("SONVIRE_KUGOU_URL")].builtInDefault;
    QCOMPARE(platform::settings::value("SONVIRE_KUGOU_URL"), builtIn);
    qputenv("SONVIRE_KUGOU_URL", "https://127.0.0.1:1");
    QCOMPARE(platform::settings::value("SONVIRE_KUGOU_URL"), QStringLiteral("https://127.0.0.1:1"));
    qputenv("SONVIRE_KUGOU_URL", "");
#ifdef Q_OS_WIN
    // Windows has no empty environment variables: setting one to "" removes it, so the built-in default
    // holds.
    QCOMPARE(platform::settings::value("SONVIRE_KUGOU_URL"), builtIn);
#else
    QCOMPARE(platform::settings::value("SONVIRE_KUGOU_URL"), QString()); // set to empty still overrides
#endif
    qunsetenv("SONVIRE_KUGOU_URL");
    QCOMPARE(platform::settings::value("SONVIRE_KUGOU_URL"), builtIn);

    // The song bound: 1 GiB built in; a value that is not a positive whole number counts as not set.
    QCOMPARE(all[names.indexOf("SONVIRE_MAX_SONG_BYTES")].builtInDefault, QStringLiteral("1073741824"));
    const struct
    {
        const char *value;
        qint64 bytes;
    } bounds[] = {{nullptr, qint64(1) << 30}, {"262144", 262144},      {" 5000000000 ", 5000000000},
                  {"0", qint64(1) << 30},     {"-1", qint64(1) << 30}, {"1 GiB", qint64(1) << 30},
                  {"", qint64(1) << 30}};
    for (const auto &bound : bounds) {
        if (bound.value)
            qputenv("SONVIRE_MAX_SONG_BYTES", bound.value);
        else
            qunsetenv("SONVIRE_MAX_SONG_BYTES");
        QCOMPARE(platform::settings::maxSongBytes(), bound.bytes);
    }
    qunsetenv("SONVIRE_MAX_SONG_BYTES");
}

void PlatformTest::forbiddenFileNameChars_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("all nine") << R"(a\b/c:d*e?f"g<h>i|j)"
                              << "abcdefghij";
    QTest::newRow("controls") << QString("a") + QChar(0) + QChar(1) + QChar(31) + "b\t\n"
                              << "ab";
    QTest::newRow("kept") << QString::fromUtf8("晴天 - 周杰伦 (Live) [1].'&%")
                          << QString::fromUtf8("晴天 - 周杰伦 (Live) [1].'&%");
    QTest::newRow("version") << "1.0/2\\3"
                             << "1.023";
}

void PlatformTest::forbiddenFileNameChars()
{
    QFETCH(QString, name);
    QFETCH(QString, cleaned);
    QCOMPARE(platform::files::removeForbiddenChars(name), cleaned);
}

// A name Windows keeps as it is: what it would drop or take for a device is made safe.
void PlatformTest::windowsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kept");
    QTest::newRow("plain") << QString::fromUtf8("晴天 - 周杰伦") << QString::fromUtf8("晴天 - 周杰伦");
    QTest::newRow("forbidden characters") << "a:b?c"
                                          << "abc";
    QTest::newRow("trailing dot") << "F.I.R."
                                  << "F.I.R";
    QTest::newRow("trailing blank") << "Beyond "
                                    << "Beyond";
    QTest::newRow("trailing dots and blanks") << "a . . "
                                              << "a";
    QTest::newRow("leading blank and inner dots kept") << " a..b"
                                                       << " a..b";
    QTest::newRow("dots and blanks only") << ". ."
                                          << "";
    QTest::newRow("device") << "CON"
                            << "CON_";
    QTest::newRow("device, lower case") << "nul"
                                        << "nul_";
    QTest::newRow("device with an extension") << "CON.mp3"
                                              << "CON_.mp3";
    QTest::newRow("device with two extensions") << "nul.txt.mp3"
                                                << "nul_.txt.mp3";
    QTest::newRow("device, mixed case") << "Aux.lrc"
                                        << "Aux_.lrc";
    QTest::newRow("device before a blank") << "prn .txt"
                                           << "prn_ .txt";
    QTest::newRow("device after trimming") << "com1. "
                                           << "com1_";
    QTest::newRow("every port") << "LPT9"
                                << "LPT9_";
    QTest::newRow("port zero") << "com0"
                               << "com0_";
    QTest::newRow("superscript port")
        << QString::fromUtf8("COM\u00b9.x") << QString::fromUtf8("COM\u00b9_.x");
    QTest::newRow("console") << "CONOUT$"
                             << "CONOUT$_";
    QTest::newRow("no device: longer") << "CONSOLE"
                                       << "CONSOLE";
    QTest::newRow("no device: port 10") << "COM10.mp3"
                                        << "COM10.mp3";
    QTest::newRow("no device: within") << "the CON"
                                       << "the CON";
    QTest::newRow("no device: after a dot") << "a.CON"
                                            << "a.CON";
    // The form of a short name that Windows gives a longer one (8.3): opened, it would be that other file.
    QTest::newRow("short name") << "ABCDEF~1"
                                << "ABCDEF~1_";
    QTest::newRow("short name with an extension") << "CHECKU~1.EXE"
                                                  << "CHECKU~1_.EXE";
    QTest::newRow("short name, lower case, two digits") << "ab~12.txt"
                                                        << "ab~12_.txt";
    QTest::newRow("short name after trimming") << "PROGRA~1. "
                                               << "PROGRA~1_";
    QTest::newRow("no short name: base of 9") << "ABCDEFG~1"
                                              << "ABCDEFG~1";
    QTest::newRow("no short name: extension of 4") << "AB~1.mpeg"
                                                   << "AB~1.mpeg";
    QTest::newRow("no short name: no digit") << "AB~.txt"
                                             << "AB~.txt";
    QTest::newRow("no short name: tilde within") << "A~1B.txt"
                                                 << "A~1B.txt";
    QTest::newRow("no short name: two dots") << "A.B~1.txt"
                                             << "A.B~1.txt";
}

void PlatformTest::windowsName()
{
    QFETCH(QString, name);
    QFETCH(QString, kept);
    QCOMPARE(platform::files::windowsName(name), kept);
    QCOMPARE(platform::files::windowsName(kept), kept); // a kept name stays
}

// Two paths that Windows takes for one file have one key; others do not.
void PlatformTest::windowsKey_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("case") << "D:/Music/Song - A.mp3"
                          << "d:/music/song - a.MP3" << true;
    QTest::newRow("case beyond ASCII")
        << QString::fromUtf8("Ärger.mp3") << QString::fromUtf8("ärger.mp3") << true;
    QTest::newRow("trailing dot") << "a/F.I.R./t.mp3"
                                  << "a/F.I.R/t.mp3" << true;
    QTest::newRow("trailing blank") << "main.exe "
                                    << "main.exe" << true;
    QTest::newRow("backslash") << "x\\y.mp3"
                               << "x/Y.mp3" << true;
    QTest::newRow("other name") << "a.mp3"
                                << "b.mp3" << false;
    QTest::newRow("inner blank") << "a b.mp3"
                                 << "ab.mp3" << false;
    QTest::newRow("other folder") << "a/t.mp3"
                                  << "b/t.mp3" << false;
}

void PlatformTest::windowsKey()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(platform::files::windowsKey(a) == platform::files::windowsKey(b), same);
}

void PlatformTest::workingDirectoryHasNoTrailingSeparator()
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString wd = platform::files::workingDirectory();
    QDir::setCurrent(before);
    QVERIFY(!wd.endsWith(platform::files::separator()));
    QCOMPARE(QDir(wd).canonicalPath(), QDir(dir.path()).canonicalPath());
}

// Folder and name with exactly one separator between them, whatever the folder ends with.
void PlatformTest::joinPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("joined");
    const QString sep = platform::files::separator();
    QTest::newRow("without separator") << "music"
                                       << "music" + sep + "a.mp3";
    QTest::newRow("with separator") << "music" + sep << "music" + sep + "a.mp3";
    QTest::newRow("empty") << ""
                           << "a.mp3";
#ifdef Q_OS_WIN
    QTest::newRow("drive root") << "C:\\"
                                << "C:\\a.mp3";
    QTest::newRow("chinese, without") << "D:\\音乐"
                                      << "D:\\音乐\\a.mp3";
    QTest::newRow("ends with a slash") << "D:/music/"
                                       << "D:/music/a.mp3";
#else
    QTest::newRow("root") << "/"
                          << "/a.mp3";
    QTest::newRow("a backslash is no separator here") << "music\\"
                                                      << "music\\/a.mp3";
#endif
}

void PlatformTest::joinPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, joined);
    QCOMPARE(platform::files::joinPath(folder, QStringLiteral("a.mp3")), joined);
}

// As the file system counts a name: UTF-16 units on Windows, UTF-8 bytes elsewhere.
void PlatformTest::fileNameUnits()
{
    const QString name = QStringLiteral("月a\U0001F3B5");
#ifdef Q_OS_WIN
    QCOMPARE(platform::files::fileNameUnits(name), 4);
#else
    QCOMPARE(platform::files::fileNameUnits(name), 8);
#endif
}

// A name of the file system's full length, in a folder deep enough that the path passes 260 characters,
// replaces an earlier file of that name through the temporary file of its own short name.
void PlatformTest::longestNameReplaced()
{
    QTemporaryDir dir;
    QString folder = dir.path();
    while (folder.size() < 200)
        folder += QStringLiteral("/sub");
    QVERIFY(QDir().mkpath(folder));
    // 255 units on every system. (Letters: under Wine the name lands on a Linux file system, whose 255 are
    // bytes, so a name of 251 Chinese characters, which NTFS takes, cannot be tried there.)
    const QString name = QString(251, QLatin1Char('a')) + QStringLiteral(".mp3");
    QCOMPARE(platform::files::fileNameUnits(name), platform::files::kMaxFileNameUnits);
    const QString target = folder + QLatin1Char('/') + name;
    QVERIFY(target.size() > 260);
    {
        QFile earlier(target);
        QVERIFY2(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7,
                 qPrintable(earlier.errorString()));
    }
    platform::files::ReplacingFile file(target);
    QVERIFY(file.open());
    QVERIFY(file.write("new song", 8));
    const QStringList during = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(during.size(), 2);
    QVERIFY2(platform::files::isTemporaryFileName(during[0]), qPrintable(during[0]));
    QVERIFY(file.commit());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("new song"));
}

#ifdef Q_OS_WIN
// Ends the Explorer processes that this process started; how many there were.
static int endExplorersStartedHere()
{
    int found = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId() || lstrcmpiW(entry.szExeFile, L"explorer.exe"))
            continue;
        ++found;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
            TerminateProcess(process, 0);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    return found;
}
#endif

// A saved song shown in the file browser: Explorer with the song selected on Windows (its arguments:
// /select, then the absolute path with backslashes, quoted), the desktop's browser on the folder elsewhere.
void PlatformTest::showInFileBrowser()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/歌 手");
    QVERIFY(QDir().mkpath(folder));
    const QString song = folder + QStringLiteral("/月光, 2 - 林小雨.mp3");
    {
        QFile file(song);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("song") == 4);
    }
    QCOMPARE(platform::process::explorerSelectArguments(song),
             QStringLiteral("/select,\"") + QDir::toNativeSeparators(song) + QLatin1Char('"'));
#ifdef Q_OS_WIN
    QVERIFY(platform::process::showInFileBrowser(song)); // Windows started Explorer with those arguments
    // Its window is not wanted here. (An Explorer that handed the folder to one already running has ended.)
    if (!QTest::qWaitFor([] { return endExplorersStartedHere() > 0; }, 5000))
        qInfo("the Explorer started for the song had already ended");
#else
    // A file browser of our own, found first on PATH, that records its arguments.
    const QString bin = dir.path() + QStringLiteral("/bin");
    const QString marker = dir.path() + QStringLiteral("/browsed");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(support::writeRecordingProgram(bin + "/xdg-open", marker));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ':' + path);
    QVERIFY(platform::process::showInFileBrowser(song));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
    qputenv("PATH", path);
    QFile browsed(marker);
    QVERIFY(browsed.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(browsed.readAll()),
             QStringLiteral("1|") + QDir::toNativeSeparators(folder) + '|');
#endif
}

QTEST_GUILESS_MAIN(PlatformTest)
#include "test_platform.moc"
