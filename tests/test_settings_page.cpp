// The settings file, the settings page and the player entry: config.ini as written and as read, both path
// choosers answered programmatically, the open-folder button and the start of the player.
#include "platform/log.h"
#include "test_mainwindow_fixture.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <filesystem>
#include <memory>

namespace {

// "key=value" per entry, in map order.
QStringList entries(const ConfigMap &map)
{
    QStringList out;
    for (const auto &entry : map.entries())
        out.append(entry.first + '=' + entry.second);
    return out;
}

QList<QPair<QString, QString>> pairs(const QStringList &entries)
{
    QList<QPair<QString, QString>> out;
    for (const QString &entry : entries) {
        const int eq = entry.indexOf('=');
        out.append({entry.left(eq), entry.mid(eq + 1)});
    }
    return out;
}

int windowWarnings(const support::LogCapture &log)
{
    int n = 0;
    for (const QString &line : mw::windowLines(log))
        n += line.startsWith(QLatin1String("WARNING: ")) ? 1 : 0;
    return n;
}

// An executable that writes the number of its arguments to `marker` when started. Windows runs only real
// programs: there it is a copy of the test build's fake player, which finds the marker in its environment.
bool writeFakeProgram(const QString &path, const QString &marker)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
#ifdef Q_OS_WIN
    qputenv("SONVIRE_FAKE_PLAYER_MARKER", QDir::toNativeSeparators(marker).toLocal8Bit());
    return QFile::copy(QStringLiteral(SONVIRE_FAKE_PLAYER), path);
#else
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\necho \"$#\" > '" + marker.toUtf8() + "'\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
}

} // namespace

class TestSettingsPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<mw::FreshFolder> here;

    // {F} and {P} stand for the two defaults in the working directory; {S} for the song file settings at
    // their defaults, which follow the two paths.
    QStringList expand(const QStringList &list) const
    {
        QStringList out;
        for (QString entry : list) {
            if (entry == "{S}") {
                out << kSongDefaults;
                continue;
            }
            out << entry.replace("{F}", here->defaultFolder()).replace("{P}", here->defaultPlayer());
        }
        return out;
    }
    const QStringList kSongDefaults{"write_tags=0",
                                    "lrc_encoding=UTF-8",
                                    "concurrent_downloads=1",
                                    "skip_existing=0",
                                    "file_name_pattern={title} - {artist}",
                                    "lookup_url=",
                                    "concurrent_lookups=4"};

private Q_SLOTS:
    void initTestCase() { qputenv("SONVIRE_LOOKUP_URL", ""); }
    void init() { here = std::make_unique<mw::FreshFolder>(); }
    void cleanup() { here.reset(); }

    void firstStartThenSecondStart()
    {
        support::LogCapture log;
        {
            MainWinodw w;
            QVERIFY(QFileInfo(here->folder().filePath("music")).isDir());
            const QByteArray expected = "music_download_path=" + here->defaultFolder().toUtf8() +
                                        "\r\nmuiscplayer2_path=" + here->defaultPlayer().toUtf8();
            QCOMPARE(here->folder().read("config.ini"), expected);
            QCOMPARE(entries(w.config_dic),
                     expand({"music_download_path={F}", "muiscplayer2_path={P}", "{S}"}));
            QCOMPARE(w.ledit_page1_folder->text(), here->defaultFolder());
            QCOMPARE(w.ledit_page1_exe->text(), here->defaultPlayer());
            QCOMPARE(mw::windowLines(log).last(), QStringLiteral("INFO: Config.ini not exists, create."));
        }
        log.clear();
        MainWinodw w;
        QCOMPARE(entries(w.config_dic), expand({"music_download_path={F}", "muiscplayer2_path={P}", "{S}"}));
        const QStringList lines = mw::windowLines(log);
        QCOMPARE(lines.mid(lines.size() - 9),
                 (QStringList{
                     "INFO: Config.ini exists, reading config.ini.",
                     "WARNING: config.ini has no write_tags, using the default: 0",
                     "WARNING: config.ini has no lrc_encoding, using the default: UTF-8",
                     "WARNING: config.ini has no concurrent_downloads, using the default: 1",
                     "WARNING: config.ini has no skip_existing, using the default: 0",
                     "WARNING: config.ini has no file_name_pattern, using the default: {title} - {artist}",
                     "WARNING: config.ini has no lookup_url, using the default: ",
                     "WARNING: config.ini has no concurrent_lookups, using the default: 4",
                     "INFO: config_init success :" +
                         platform::log::renderMap({{"music_download_path", here->defaultFolder()},
                                                   {"muiscplayer2_path", here->defaultPlayer()},
                                                   {"write_tags", "0"},
                                                   {"lrc_encoding", "UTF-8"},
                                                   {"concurrent_downloads", "1"},
                                                   {"skip_existing", "0"},
                                                   {"file_name_pattern", "{title} - {artist}"},
                                                   {"lookup_url", ""},
                                                   {"concurrent_lookups", "4"}})}));
    }

    void readsTheFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected"); // "key=value" in map order; {F} and {P} are the defaults
        QTest::addColumn<int>("warnings");
        QTest::addColumn<QString>("warned"); // a text that one of the warnings holds
        QTest::newRow("first-start form")
            << QByteArray("music_download_path=D:\\m\\\r\nmuiscplayer2_path=D:\\p.exe")
            << QStringList{"music_download_path=D:\\m\\", "muiscplayer2_path=D:\\p.exe"} << 0 << QString();
        QTest::newRow("rewrite form with other keys")
            << QByteArray("theme=dark\r\nmusic_download_path=D:\\m\\\r\nmuiscplayer2_path=X\r\nvolume=7\r\n")
            << QStringList{"theme=dark", "music_download_path=D:\\m\\", "muiscplayer2_path=X", "volume=7"}
            << 0 << QString();
        QTest::newRow("LF") << QByteArray("music_download_path=A\nmuiscplayer2_path=B\n")
                            << QStringList{"music_download_path=A", "muiscplayer2_path=B"} << 0 << QString();
        QTest::newRow("lone CR") << QByteArray("music_download_path=A\rmuiscplayer2_path=B\r")
                                 << QStringList{"music_download_path=A", "muiscplayer2_path=B"} << 0
                                 << QString();
        QTest::newRow("mixed line ends")
            << QByteArray("a=1\r\nb=2\rc=3\nmusic_download_path=A\n\rmuiscplayer2_path=B")
            << QStringList{"a=1", "b=2", "c=3", "music_download_path=A", "muiscplayer2_path=B"} << 0
            << QString();
        QTest::newRow("value holding =")
            << QByteArray("music_download_path=D:\\a=b\\\nmuiscplayer2_path=x=y=z")
            << QStringList{"music_download_path=D:\\a=b\\", "muiscplayer2_path=x=y=z"} << 0 << QString();
        QTest::newRow("blanks kept") << QByteArray("music_download_path= D:\\m \nmuiscplayer2_path=B ")
                                     << QStringList{"music_download_path= D:\\m ", "muiscplayer2_path=B "}
                                     << 0 << QString();
        QTest::newRow("key twice")
            << QByteArray("music_download_path=A\nx=1\nmusic_download_path=C\nmuiscplayer2_path=B")
            << QStringList{"music_download_path=C", "x=1", "muiscplayer2_path=B"} << 1
            << "line 3 gives music_download_path again, after line 1";
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBFmusic_download_path=A\r\nmuiscplayer2_path=B")
            << QStringList{"music_download_path=A", "muiscplayer2_path=B"} << 0 << QString();
        QTest::newRow("Chinese") << QByteArray("music_download_path=D:\\音乐\\\nmuiscplayer2_path=B")
                                 << QStringList{"music_download_path=D:\\音乐\\", "muiscplayer2_path=B"} << 0
                                 << QString();
        QTest::newRow("empty lines") << QByteArray("\n\nmusic_download_path=A\n\n\r\nmuiscplayer2_path=B\n\n")
                                     << QStringList{"music_download_path=A", "muiscplayer2_path=B"} << 0
                                     << QString();
        QTest::newRow("empty value") << QByteArray("music_download_path=\nmuiscplayer2_path=B")
                                     << QStringList{"music_download_path=", "muiscplayer2_path=B"} << 0
                                     << QString();
        QTest::newRow("empty file") << QByteArray()
                                    << QStringList{"music_download_path={F}", "muiscplayer2_path={P}"} << 2
                                    << QString();
        QTest::newRow("player missing")
            << QByteArray("x=1\nmusic_download_path=A\n")
            << QStringList{"x=1", "music_download_path=A", "muiscplayer2_path={P}"} << 1 << QString();
        QTest::newRow("line without =")
            << QByteArray("my note\nmusic_download_path=A\nmuiscplayer2_path=B")
            << QStringList{"my note=", "music_download_path=A", "muiscplayer2_path=B"} << 1 << QString();
        QTest::newRow("empty key") << QByteArray("=orphan\nmusic_download_path=A\nmuiscplayer2_path=B")
                                   << QStringList{"=orphan", "music_download_path=A", "muiscplayer2_path=B"}
                                   << 0 << QString();
        QTest::newRow("song file settings")
            << QByteArray(
                   "music_download_path=A\r\nmuiscplayer2_path=B\r\nlrc_encoding=GBK\r\nwrite_tags=1\r\n")
            << QStringList{"music_download_path=A", "muiscplayer2_path=B", "lrc_encoding=GBK", "write_tags=1"}
            << 0 << QString();
        QTest::newRow("encoding with a mark")
            << QByteArray("lrc_encoding=UTF-8-BOM\nmusic_download_path=A\nmuiscplayer2_path=B\n")
            << QStringList{"lrc_encoding=UTF-8-BOM", "music_download_path=A", "muiscplayer2_path=B"} << 0
            << QString();
        // Values the settings do not take stay as written, with a warning; the page shows the defaults.
        QTest::newRow("unknown values")
            << QByteArray("music_download_path=A\nwrite_tags=yes\nlrc_encoding=gbk\nmuiscplayer2_path=B")
            << QStringList{"music_download_path=A", "write_tags=yes", "lrc_encoding=gbk",
                           "muiscplayer2_path=B"}
            << 2 << QString();
    }
    void readsTheFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        QFETCH(int, warnings);
        QFETCH(QString, warned);
        expected = expand(expected);
        // Files without the song file settings get them at their defaults, each with a warning.
        for (const QString &setting : kSongDefaults) {
            const QString key = setting.left(setting.indexOf('='));
            if (!std::any_of(expected.begin(), expected.end(),
                             [&](const QString &e) { return e.startsWith(key + '='); })) {
                expected << setting;
                ++warnings;
            }
        }
        QVERIFY(here->folder().write("config.ini", file));
        support::LogCapture log;
        MainWinodw w;
        QCOMPARE(entries(w.config_dic), expected);
        QCOMPARE(w.ledit_page1_folder->text(), w.config_dic.value("music_download_path"));
        QCOMPARE(w.ledit_page1_exe->text(), w.config_dic.value("muiscplayer2_path"));
        QCOMPARE(w.chk_write_tags->isChecked(), w.config_dic.value("write_tags") == "1");
        const QString encoding = w.config_dic.value("lrc_encoding");
        QCOMPARE(w.cbox_lrc_encoding->currentData().toString(),
                 QStringList({"UTF-8", "UTF-8-BOM", "GBK"}).contains(encoding) ? encoding : "UTF-8");
        const QStringList lines = mw::windowLines(log);
        QVERIFY(lines.contains("INFO: Config.ini exists, reading config.ini."));
        QCOMPARE(lines.last(), "INFO: config_init success :" + platform::log::renderMap(pairs(expected)));
        QCOMPARE(windowWarnings(log), warnings);
        if (!warned.isEmpty())
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString &line) {
                                     return line.startsWith(QLatin1String("WARNING: ")) &&
                                            line.contains(warned);
                                 }),
                     qPrintable(lines.join('\n')));
        QCOMPARE(here->folder().read("config.ini"), file); // reading writes nothing
        QVERIFY(QFileInfo(here->folder().filePath("music")).isDir());
    }

    // The check box and the combo box of the settings page: each change is stored at once, in the key's
    // place, and the next start shows it.
    void songFileSettings()
    {
        const QByteArray before = "theme=dark\r\nmusic_download_path=X\r\nmuiscplayer2_path=P";
        QVERIFY(here->folder().write("config.ini", before));
        {
            MainWinodw w;
            QVERIFY(!w.chk_write_tags->isChecked());
            QCOMPARE(w.cbox_lrc_encoding->count(), 3);
            QCOMPARE(w.cbox_lrc_encoding->currentData().toString(), QStringLiteral("UTF-8"));
            QCOMPARE(here->folder().read("config.ini"), before); // showing them writes nothing

            w.chk_write_tags->click();
            QCOMPARE(here->folder().read("config.ini"),
                     QByteArray("theme=dark\r\nmusic_download_path=X\r\nmuiscplayer2_path=P\r\n"
                                "write_tags=1\r\nlrc_encoding=UTF-8\r\n"
                                "concurrent_downloads=1\r\nskip_existing=0\r\nfile_name_pattern={title} - "
                                "{artist}\r\nlookup_url=\r\nconcurrent_lookups=4\r\n"));
            const int gbk = w.cbox_lrc_encoding->findData(QStringLiteral("GBK"));
            QVERIFY(gbk > 0);
            w.cbox_lrc_encoding->setCurrentIndex(gbk);
            QTest::keyClick(w.cbox_lrc_encoding, Qt::Key_Up); // the user's choice: UTF-8-BOM
            QCOMPARE(here->folder().read("config.ini"),
                     QByteArray("theme=dark\r\nmusic_download_path=X\r\nmuiscplayer2_path=P\r\n"
                                "write_tags=1\r\nlrc_encoding=UTF-8-BOM\r\n"
                                "concurrent_downloads=1\r\nskip_existing=0\r\nfile_name_pattern={title} - "
                                "{artist}\r\nlookup_url=\r\nconcurrent_lookups=4\r\n"));
        }
        support::LogCapture log;
        MainWinodw again;
        QVERIFY(again.chk_write_tags->isChecked());
        QCOMPARE(again.cbox_lrc_encoding->currentData().toString(), QStringLiteral("UTF-8-BOM"));
        QCOMPARE(windowWarnings(log), 0);
        again.chk_write_tags->click();
        QCOMPARE(again.config_dic.value("write_tags"), QStringLiteral("0"));
        QVERIFY(here->folder().read("config.ini").contains("\r\nwrite_tags=0\r\n"));
    }

    // Every setting of config.ini's table that the page shows is there, built from its row: in its group, in
    // the table's order, named after its key, with its label; a change through its field is saved in its key
    // and shown by the next start.
    void everyShownSettingOnThePage()
    {
        QMap<config_ini::Setting, QString> entered;
        {
            MainWinodw w;
            w.show();
            w.pbtn_page1->click(); // laid out as shown
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QMap<config_ini::Group, QPoint> last;
            for (const config_ini::Key &row : config_ini::keys()) {
                if (row.shown.group == config_ini::Group::Form)
                    continue;
                const QString key = config_ini::name(row.setting);
                QWidget *field = w.setting_fields->field(row.setting);
                QVERIFY2(field && field->objectName().endsWith("_" + key), qPrintable(key));
                auto *group = qobject_cast<QGroupBox *>(field->parentWidget()->parentWidget()); // its line's
                QVERIFY2(group, qPrintable(key));
                QCOMPARE(group->title(), config_ini::groupTitle(row.shown.group));
                const QPoint at = field->mapTo(group, QPoint(0, 0));
                const QPoint before = last.value(row.shown.group, QPoint(-1, -1));
                QVERIFY2(at.y() > before.y() || (at.y() == before.y() && at.x() > before.x()),
                         qPrintable(key));
                last[row.shown.group] = at;
                const QString label = QString::fromUtf16(row.shown.label);
                QString value;
                switch (row.kind) {
                case config_ini::Kind::Flag: {
                    auto *box = qobject_cast<QCheckBox *>(field);
                    QCOMPARE(box->text(), label);
                    box->click();
                    value = box->isChecked() ? "1" : "0";
                    break;
                }
                case config_ini::Kind::Choice:
                case config_ini::Kind::Pattern: {
                    auto *list = qobject_cast<QComboBox *>(field);
                    QCOMPARE(list->count(), row.choice_count);
                    value = QString::fromUtf8(row.choices[row.choice_count - 1].value);
                    list->setCurrentIndex(row.choice_count - 1);
                    Q_EMIT list->activated(row.choice_count - 1);
                    break;
                }
                case config_ini::Kind::Number: {
                    auto *spin = qobject_cast<QSpinBox *>(field);
                    QCOMPARE(spin->minimum(), row.low);
                    QCOMPARE(spin->maximum(), row.high);
                    spin->setValue(row.high);
                    value = QString::number(row.high);
                    break;
                }
                case config_ini::Kind::Path:
                case config_ini::Kind::Text:
                case config_ini::Kind::Address: {
                    auto *line = qobject_cast<QLineEdit *>(field);
                    value = QStringLiteral("https://page.example/") + key;
                    line->setText(value);
                    Q_EMIT line->editingFinished();
                    break;
                }
                }
                if (row.kind != config_ini::Kind::Flag) {
                    QLabel *shown = w.setting_fields->label(row.setting);
                    QVERIFY2(shown && shown->buddy() == field, qPrintable(key));
                    QCOMPARE(shown->text(), label);
                }
                QCOMPARE(config_ini::read(here->folder().read("config.ini")).map.value(key), value);
                entered.insert(row.setting, value);
            }
            QVERIFY(!entered.isEmpty());
        }
        MainWinodw again;
        for (auto it = entered.cbegin(); it != entered.cend(); ++it)
            QCOMPARE(again.setting_fields->value(it.key()), it.value());
    }

    // The batch settings and the lookup address: each change is stored at once in its key, the next start
    // shows it; a pattern or an address that cannot be used is refused with a message and changes nothing.
    void batchAndLookupSettings()
    {
        const QByteArray before = "music_download_path=X\r\nmuiscplayer2_path=P";
        QVERIFY(here->folder().write("config.ini", before));
        qputenv("SONVIRE_LOOKUP_URL", "https://environment.example/lookup");
        const auto cleanUp = qScopeGuard([] { qputenv("SONVIRE_LOOKUP_URL", ""); });
        const auto stored = [&](const QString &key) {
            return config_ini::read(here->folder().read("config.ini")).map.value(key);
        };
        {
            MainWinodw w;
            QCOMPARE(w.spin_concurrent_downloads->value(), 1);
            QCOMPARE(w.spin_concurrent_downloads->minimum(), 1);
            QCOMPARE(w.spin_concurrent_downloads->maximum(), 8);
            QVERIFY(!w.chk_skip_existing->isChecked());
            QCOMPARE(w.cbox_file_name_pattern->currentText(), QStringLiteral("{title} - {artist}"));
            QVERIFY(w.cbox_file_name_pattern->count() > 1);
            QVERIFY(w.ledit_lookup_url->text().isEmpty());
            QCOMPARE(w.ledit_lookup_url->placeholderText(),
                     QStringLiteral("https://environment.example/lookup"));
            QCOMPARE(w.music_download->req_url, QStringLiteral("https://environment.example/lookup"));
            QCOMPARE(here->folder().read("config.ini"), before); // showing them writes nothing

            w.spin_concurrent_downloads->setValue(4);
            QCOMPARE(stored("concurrent_downloads"), QStringLiteral("4"));
            w.chk_skip_existing->click();
            QCOMPARE(stored("skip_existing"), QStringLiteral("1"));
            const int choice = w.cbox_file_name_pattern->findText(QStringLiteral("{artist}/{title}"));
            QVERIFY(choice > 0);
            w.cbox_file_name_pattern->setCurrentIndex(choice);
            Q_EMIT w.cbox_file_name_pattern->activated(choice);
            QCOMPARE(stored("file_name_pattern"), QStringLiteral("{artist}/{title}"));
            w.cbox_file_name_pattern->setEditText(QStringLiteral("{index} {title}"));
            Q_EMIT w.cbox_file_name_pattern->lineEdit()->editingFinished(); // typed
            QCOMPARE(stored("file_name_pattern"), QStringLiteral("{index} {title}"));
            w.ledit_lookup_url->setText(QStringLiteral(" https://mine.example/api "));
            Q_EMIT w.ledit_lookup_url->editingFinished();
            QCOMPARE(stored("lookup_url"), QStringLiteral("https://mine.example/api"));
            QCOMPARE(w.music_download->req_url, QStringLiteral("https://mine.example/api"));

            support::MessageBoxWatcher boxes;
            const QByteArray accepted = here->folder().read("config.ini");
            w.cbox_file_name_pattern->setEditText(QStringLiteral("../{title}"));
            Q_EMIT w.cbox_file_name_pattern->lineEdit()->editingFinished();
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.boxes()[0].title, QStringLiteral("warning"));
            QVERIFY(boxes.boxes()[0].text.startsWith(QStringLiteral("文件命名“../{title}”无法使用")));
            QCOMPARE(w.cbox_file_name_pattern->currentText(), QStringLiteral("{index} {title}"));
            w.ledit_lookup_url->setText(QStringLiteral("ftp://mine.example/api"));
            Q_EMIT w.ledit_lookup_url->editingFinished();
            QCOMPARE(boxes.count(), 2);
            QCOMPARE(boxes.boxes()[1].text,
                     QStringLiteral("歌曲查询服务地址须是以 http:// 或 https:// 开头的网址"));
            QCOMPARE(w.ledit_lookup_url->text(), QStringLiteral("https://mine.example/api"));
            QCOMPARE(w.music_download->req_url, QStringLiteral("https://mine.example/api"));
            QCOMPARE(here->folder().read("config.ini"), accepted);
        }
        MainWinodw again;
        QCOMPARE(again.spin_concurrent_downloads->value(), 4);
        QVERIFY(again.chk_skip_existing->isChecked());
        QCOMPARE(again.cbox_file_name_pattern->currentText(), QStringLiteral("{index} {title}"));
        QCOMPARE(again.ledit_lookup_url->text(), QStringLiteral("https://mine.example/api"));
        QCOMPARE(again.music_download->req_url,
                 QStringLiteral("https://mine.example/api")); // over the variable
        // Emptied, the variable holds again.
        again.ledit_lookup_url->clear();
        Q_EMIT again.ledit_lookup_url->editingFinished();
        QCOMPARE(stored("lookup_url"), QString());
        QCOMPARE(again.music_download->req_url, QStringLiteral("https://environment.example/lookup"));
    }

    // The password of an address the program holds is shown nowhere: not in the log (the config.ini line,
    // the warning of a value not taken, a refused address typed), nor in the field's placeholder, which
    // shows the environment's address. Each case: where the address comes from.
    void passwordsNotShown_data()
    {
        QTest::addColumn<QByteArray>("lookupUrl"); // in config.ini
        QTest::addColumn<QString>("typed");        // into the field afterwards
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("config.ini") << QByteArray("https://user:s3cret@127.0.0.1:9/api") << QString()
                                    << QByteArray() << QString();
        QTest::newRow("config.ini, a value not taken")
            << QByteArray("ftp://user:s3cret@127.0.0.1:9/api") << QString() << QByteArray() << QString();
        QTest::newRow("typed, refused")
            << QByteArray() << QStringLiteral("ftp://user:s3 cret@mine.example/api") << QByteArray()
            << QString();
        QTest::newRow("typed, taken")
            << QByteArray() << QStringLiteral("https://user:s3cret@mine.example/api") << QByteArray()
            << QString();
        QTest::newRow("environment") << QByteArray() << QString()
                                     << QByteArray("https://user:s3cret@environment.example/lookup")
                                     << QStringLiteral("https://user:***@environment.example/lookup");
    }
    void passwordsNotShown()
    {
        QFETCH(QByteArray, lookupUrl);
        QFETCH(QString, typed);
        QFETCH(QByteArray, environment);
        QFETCH(QString, placeholder);
        QVERIFY(here->folder().write(
            "config.ini",
            "music_download_path=X\r\nmuiscplayer2_path=P\r\nlookup_url=" + lookupUrl + "\r\n"));
        qputenv("SONVIRE_LOOKUP_URL", environment);
        const auto cleanUp = qScopeGuard([] { qputenv("SONVIRE_LOOKUP_URL", ""); });
        support::LogCapture log;
        support::MessageBoxWatcher boxes;
        MainWinodw w;
        QCOMPARE(w.ledit_lookup_url->placeholderText(), placeholder);
        if (!typed.isEmpty()) {
            w.ledit_lookup_url->setText(typed);
            Q_EMIT w.ledit_lookup_url->editingFinished();
        }
        QStringList shown = log.lines();
        for (const auto &box : boxes.boxes())
            shown << box.text;
        const QString all = shown.join('\n');
        QVERIFY2(!all.contains("s3cret") && !all.contains("s3 cret"), qPrintable(all));
        // The address itself is shown, with its password replaced.
        if (!lookupUrl.isEmpty() || typed.startsWith("ftp"))
            QVERIFY2(all.contains("user:***@"), qPrintable(all));
    }

    // Values the batch keys and lookup_url do not take stay in config.ini as written, with a WARNING each,
    // and count as the defaults.
    void batchValuesNotTaken()
    {
        const QByteArray file =
            "music_download_path=X\r\nmuiscplayer2_path=P\r\nwrite_tags=0\r\nlrc_encoding=UTF-8"
            "\r\nconcurrent_downloads=9\r\nskip_existing=yes\r\nfile_name_pattern=songs"
            "\r\nlookup_url=file:///etc/passwd\r\nconcurrent_lookups=0\r\n";
        QVERIFY(here->folder().write("config.ini", file));
        support::LogCapture log;
        MainWinodw w;
        QCOMPARE(windowWarnings(log), 5);
        QCOMPARE(w.spin_concurrent_downloads->value(), 1);
        QCOMPARE(w.spin_concurrent_lookups->value(), 4);
        QCOMPARE(w.music_download->concurrent_lookups, 4);
        QVERIFY(!w.chk_skip_existing->isChecked());
        QCOMPARE(w.cbox_file_name_pattern->currentText(), QStringLiteral("{title} - {artist}"));
        QVERIFY(w.music_download->req_url.isEmpty()); // the variable is empty here, and nothing is built in
        const SongFileOptions options = config_ini::songFileOptions(w.config_dic);
        QCOMPARE(options.concurrent_downloads, 1);
        QVERIFY(!options.skip_existing);
        QCOMPARE(options.file_name_pattern, QStringLiteral("{title} - {artist}"));
        QCOMPARE(here->folder().read("config.ini"), file);
    }

    // Two copies of the program in one folder: each change goes into the file as it stands, so neither undoes
    // the other's, the other keys stay as they are, and each window shows what the other saved.
    void twoWindowsInOneFolder()
    {
        QVERIFY(
            here->folder().write("config.ini", "theme=dark\r\nmusic_download_path=X\r\nmuiscplayer2_path=P"));
        QVERIFY(QDir(here->path()).mkdir("songs"));
        QVERIFY(here->folder().write("player/MusicPlayer2.exe", "binary"));
        MainWinodw first;
        MainWinodw second;
        {
            mw::ChooserAnswers chooser(&first, {here->folder().filePath("songs")});
            first.pbtn_page1_folder->click();
        }
        second.chk_write_tags->click();
        {
            mw::ChooserAnswers chooser(&second, {here->folder().filePath("player/MusicPlayer2.exe")});
            second.pbtn_page1_exe->click();
        }
        first.cbox_lrc_encoding->setCurrentIndex(0);
        QTest::keyClick(first.cbox_lrc_encoding, Qt::Key_Down); // the user's choice: UTF-8-BOM

        const QString folder = here->nativeFile("songs") + QDir::separator();
        const QString player = here->nativeFile("player/MusicPlayer2.exe");
        QCOMPARE(here->folder().read("config.ini"),
                 ("theme=dark\r\nmusic_download_path=" + folder + "\r\nmuiscplayer2_path=" + player +
                  "\r\nwrite_tags=1\r\nlrc_encoding=UTF-8-BOM\r\nconcurrent_downloads=1\r\nskip_existing="
                  "0\r\nfile_name_pattern={title} - {artist}\r\nlookup_url=\r\nconcurrent_lookups=4\r\n")
                     .toUtf8());
        // Each window watches the file: the other's changes reach its map and its settings page.
        QTRY_COMPARE(first.config_dic.value("muiscplayer2_path"), player);
        QTRY_COMPARE(first.ledit_page1_exe->text(), player);
        QTRY_VERIFY(first.chk_write_tags->isChecked());
        QTRY_COMPARE(second.config_dic.value("music_download_path"), folder);
        QTRY_COMPARE(second.ledit_page1_folder->text(), folder);
        QTRY_COMPARE(second.cbox_lrc_encoding->currentData().toString(), QStringLiteral("UTF-8-BOM"));
        QCOMPARE(first.config_dic.value("theme"), QStringLiteral("dark"));

        // A change typed into the file by hand, or saved by a copy in another process, reaches both.
        const QByteArray now = here->folder().read("config.ini");
        QVERIFY(here->folder().write(
            "config.ini", QByteArray(now).replace("concurrent_downloads=1", "concurrent_downloads=3")));
        QTRY_COMPARE(first.spin_concurrent_downloads->value(), 3);
        QTRY_COMPARE(second.spin_concurrent_downloads->value(), 3);
        QCOMPARE(here->folder().read("config.ini"),
                 QByteArray(now).replace("concurrent_downloads=1", "concurrent_downloads=3"));
    }

    // A field being typed into when another copy saves: the other copy's change reaches this window's map
    // (its next download), the typed text stays in the field, and the user's own save, at Enter, wins over
    // the other copy's value of the same key.
    void typedTextKeptWhenAnotherCopySaves_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("another setting") << "concurrent_downloads";
        QTest::newRow("the file name pattern itself") << "file_name_pattern";
        QTest::newRow("the lookup address itself") << "lookup_url";
    }
    void typedTextKeptWhenAnotherCopySaves()
    {
        QFETCH(QString, key);
        MainWinodw first;
        MainWinodw other;
        QLineEdit *pattern = first.cbox_file_name_pattern->lineEdit();
        pattern->selectAll();
        QTest::keyClicks(pattern, "{index} {ti");
        first.ledit_lookup_url->selectAll();
        QTest::keyClicks(first.ledit_lookup_url, "http://127.0.0.1:9/ty");

        const QString theirs = key == "concurrent_downloads" ? "3"
                               : key == "file_name_pattern"  ? "{artist} - {title}"
                                                             : "http://127.0.0.1:8/theirs";
        if (key == "concurrent_downloads") {
            other.spin_concurrent_downloads->setValue(3);
        } else if (key == "file_name_pattern") {
            other.cbox_file_name_pattern->setEditText(theirs);
            other.file_name_pattern_entered();
        } else {
            other.ledit_lookup_url->setText(theirs);
            other.ledit_lookup_url_edited();
        }
        QTRY_COMPARE(first.config_dic.value(key), theirs);
        if (key == "lookup_url")
            QCOMPARE(first.music_download->req_url, theirs);
        QCOMPARE(pattern->text(), QStringLiteral("{index} {ti"));
        QCOMPARE(first.ledit_lookup_url->text(), QStringLiteral("http://127.0.0.1:9/ty"));

        QTest::keyClicks(pattern, "tle}");
        QTest::keyClick(pattern, Qt::Key_Return);
        QTest::keyClicks(first.ledit_lookup_url, "ped");
        QTest::keyClick(first.ledit_lookup_url, Qt::Key_Return);
        const ConfigMap saved = config_ini::read(here->folder().read("config.ini")).map;
        QCOMPARE(saved.value("file_name_pattern"), QStringLiteral("{index} {title}"));
        QCOMPARE(saved.value("lookup_url"), QStringLiteral("http://127.0.0.1:9/typed"));
        if (key == "concurrent_downloads")
            QCOMPARE(saved.value(key), theirs);
        QTRY_COMPARE(other.cbox_file_name_pattern->currentText(), QStringLiteral("{index} {title}"));
        QTRY_COMPARE(other.ledit_lookup_url->text(), QStringLiteral("http://127.0.0.1:9/typed"));
    }

    // A copy that hangs holding config.ini's lock while a change of the file waits to be read: the window
    // goes on answering, and takes the change once the lock is free, or, when it stays held, after the wait
    // that a save also gives it, with a WARNING.
    void watchedReadDoesNotWaitOnTheLock_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("the holder ends") << false;
        QTest::newRow("the holder hangs") << true;
    }
    void watchedReadDoesNotWaitOnTheLock()
    {
        QFETCH(bool, hangs);
        QVERIFY(here->folder().write(
            "config.ini", "music_download_path=X\r\nmuiscplayer2_path=P\r\nconcurrent_downloads=1\r\n"));
        MainWinodw w;
        QProcess holder;
        const auto stop = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        holder.setWorkingDirectory(here->path());
        holder.start(QStringLiteral(SONVIRE_SETTINGS_SAVER), {"hold"});
        QVERIFY(holder.waitForReadyRead(60000));
        QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));
        support::LogCapture log;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        const QByteArray saved = here->folder().read("config.ini");
        QVERIFY(here->folder().write(
            "config.ini", QByteArray(saved).replace("concurrent_downloads=1", "concurrent_downloads=3")));
        // The window's events go on while the lock is held: the test's own timer ticks, and the page still
        // shows the value it had.
        QTRY_VERIFY(ticks >= 10);
        QCOMPARE(w.spin_concurrent_downloads->value(), 1);
        w.pbtn_page1->click();
        QCOMPARE(w.stackedWidget->currentWidget(), w.page_1);
        if (!hangs) {
            holder.kill();
            QVERIFY(holder.waitForFinished());
        }
        QTRY_COMPARE_WITH_TIMEOUT(w.spin_concurrent_downloads->value(), 3, 20000);
        QCOMPARE(w.config_dic.value("concurrent_downloads"), QStringLiteral("3"));
        const QStringList warned{
            "WARNING: config.ini is held by another copy of the program (config.ini.lock), "
            "read it all the same"};
        QStringList warnings;
        for (const QString &line : mw::windowLines(log))
            if (line.startsWith(QLatin1String("WARNING: ")))
                warnings << line;
        QCOMPARE(warnings, hangs ? warned : QStringList());
    }

    // The window reads config.ini under its lock, whose file comes and goes in the folder it watches: once a
    // change has been read, the folder stays quiet, however many copies watch it (each read woke the
    // copies' watches, which read again, 16 times a second for good). A file replaced while its watch was
    // on the old one is still seen.
    void aReadChangeIsReadOnce()
    {
        QVERIFY(here->folder().write(
            "config.ini", "music_download_path=X\r\nmuiscplayer2_path=P\r\nconcurrent_downloads=1\r\n"));
        MainWinodw first;
        MainWinodw second;
        QFileSystemWatcher folder({here->path()});
        int changes = 0;
        connect(&folder, &QFileSystemWatcher::directoryChanged, [&] { ++changes; });
        const QByteArray saved = here->folder().read("config.ini");
        QVERIFY(saved.contains("concurrent_downloads=1"));
        QVERIFY(here->folder().write(
            "config.ini", QByteArray(saved).replace("concurrent_downloads=1", "concurrent_downloads=2")));
        QTRY_COMPARE(first.spin_concurrent_downloads->value(), 2);
        QTRY_COMPARE(second.spin_concurrent_downloads->value(), 2);
        QTest::qWait(500); // the reads' own lock files come and go
        changes = 0;
        QTest::qWait(1000);
        QCOMPARE(changes, 0);

        // Replaced by a rename, as a save does it. Here another program holds the old file open meanwhile
        // (its watch then stays on the old file until that one closes it); Windows replaces no file that a
        // program holds open without sharing its deletion, as Qt opens files, so there the old one is not
        // held.
        QFile held(here->folder().filePath("config.ini"));
#ifndef Q_OS_WIN
        QVERIFY(held.open(QIODevice::ReadOnly));
#endif
        QVERIFY(here->folder().write(
            "config.ini.new", QByteArray(saved).replace("concurrent_downloads=1", "concurrent_downloads=5")));
        std::error_code renamed;
        std::filesystem::rename(here->folder().filePath("config.ini.new").toStdWString(),
                                here->folder().filePath("config.ini").toStdWString(), renamed);
        QVERIFY2(!renamed, renamed.message().c_str());
        QTRY_COMPARE(first.spin_concurrent_downloads->value(), 5);
        held.close();
        QTest::qWait(200);
        QVERIFY(here->folder().write(
            "config.ini", QByteArray(saved).replace("concurrent_downloads=1", "concurrent_downloads=6")));
        QTRY_COMPARE(first.spin_concurrent_downloads->value(), 6);
        QTRY_COMPARE(second.spin_concurrent_downloads->value(), 6);
    }

    // Two copies of the program in one folder saving at the same moment, as two real processes: each saves a
    // key of its own in a loop and checks after every save that the file holds its last value and that the
    // other copy's value never went back. Neither loses a change, and the other keys stay.
    void twoProcessesSavingInALoop()
    {
        QVERIFY(
            here->folder().write("config.ini", "theme=dark\r\nmusic_download_path=X\r\nmuiscplayer2_path=P"));
        const int count = 150;
        QList<QProcess *> copies;
        const auto stop = qScopeGuard([&] {
            for (QProcess *copy : copies) {
                copy->kill();
                copy->waitForFinished();
                delete copy;
            }
        });
        for (const QString &key : {QStringLiteral("a_count"), QStringLiteral("b_count")}) {
            auto *copy = new QProcess;
            copies.append(copy);
            copy->setWorkingDirectory(here->path());
            copy->start(QStringLiteral(SONVIRE_SETTINGS_SAVER), {"save", key, QString::number(count)});
        }
        for (QProcess *copy : copies) {
            QVERIFY2(copy->waitForFinished(240000), qPrintable(copy->errorString()));
            QVERIFY2(copy->exitStatus() == QProcess::NormalExit && copy->exitCode() == 0,
                     copy->readAllStandardError().constData());
        }
        const ConfigMap saved = config_ini::read(here->folder().read("config.ini")).map;
        QCOMPARE(saved.value("a_count"), QString::number(count));
        QCOMPARE(saved.value("b_count"), QString::number(count));
        QCOMPARE(saved.keys().mid(0, 3), (QStringList{"theme", "music_download_path", "muiscplayer2_path"}));
        QCOMPARE(saved.value("music_download_path"), QStringLiteral("X"));
        QCOMPARE(here->folder().entries(), (QStringList{"config.ini"})); // no lock or temporary file left
    }

    // A copy that holds config.ini's lock: one that was killed holding it does not stop a save; one that is
    // alive and holds it longer than a save takes is not overridden, and the change is not saved, with a
    // WARNING.
    void lockHeldByAnotherCopy_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("killed while holding it") << true;
        QTest::newRow("alive and holding it") << false;
    }
    void lockHeldByAnotherCopy()
    {
        QFETCH(bool, killed);
        const QByteArray before = "music_download_path=X\r\nmuiscplayer2_path=P";
        QVERIFY(here->folder().write("config.ini", before));
        MainWinodw w;
        QProcess holder;
        const auto stop = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        holder.setWorkingDirectory(here->path());
        holder.start(QStringLiteral(SONVIRE_SETTINGS_SAVER), {"hold"});
        QVERIFY(holder.waitForReadyRead(60000));
        QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held")); // CR LF on Windows
        if (killed) {
            holder.kill();
            QVERIFY(holder.waitForFinished());
            QVERIFY(here->folder().exists("config.ini.lock")); // left behind
        }
        support::LogCapture log;
        w.chk_skip_existing->click();
        const QByteArray after = here->folder().read("config.ini");
        if (killed) {
            QVERIFY2(after.contains("\r\nskip_existing=1\r\n"), after.constData());
            QCOMPARE(windowWarnings(log), 0);
            QVERIFY(!here->folder().exists("config.ini.lock"));
        } else {
            QCOMPARE(after, before);
            QCOMPARE(
                mw::windowLines(log),
                (QStringList{"WARNING: config.ini is held by another copy of the program (config.ini.lock), "
                             "so the change is not saved"}));
        }
        QVERIFY(w.chk_skip_existing->isChecked()); // the window goes on with the user's choice
    }

    // A line that is not UTF-8 is read in the system code page when it is valid there (GBK on a Chinese
    // Windows), else byte by byte, with a WARNING either way: no byte of the value is dropped.
    void invalidUtf8KeepsBothKeys_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("start"); // the value's valid start; the bytes after it must show up
        QTest::addColumn<QString>("warning");
        const QString undecodable = QStringLiteral("cannot be read in UTF-8 or the system code page");
        QTest::newRow("invalid byte inside")
            << QByteArray("music_download_path=D:\\\xE9\x9F\xB3\xFF\\\r\nmuiscplayer2_path=B\r\n")
            << "music_download_path"
            << "D:\\" << undecodable;
        // Cut after "C:\音" and two bytes of the next character.
        QTest::newRow("incomplete sequence at the end")
            << QByteArray("music_download_path=D:\\m\\\r\nmuiscplayer2_path=C:\\\xE9\x9F\xB3\xE4\xB9")
            << "muiscplayer2_path"
            << "C:\\" << undecodable;
        // "音乐" in GBK, which a Chinese Windows reads.
        QTest::newRow("GBK")
            << QByteArray("music_download_path=D:\\\xD2\xF4\xC0\xD6\\\r\nmuiscplayer2_path=B\r\n")
            << "music_download_path"
            << "D:\\"
            << (QString::fromLocal8Bit("\xD2\xF4\xC0\xD6") == QStringLiteral("音乐")
                    ? QStringLiteral("config.ini is not valid UTF-8, read it in the system code page.")
                    : undecodable);
    }
    void invalidUtf8KeepsBothKeys()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, start);
        QFETCH(QString, warning);
        QVERIFY(here->folder().write("config.ini", file));
        support::LogCapture log;
        MainWinodw w;
        QCOMPARE(w.config_dic.keys(), (QStringList{"music_download_path", "muiscplayer2_path", "write_tags",
                                                   "lrc_encoding", "concurrent_downloads", "skip_existing",
                                                   "file_name_pattern", "lookup_url", "concurrent_lookups"}));
        const QString value = w.config_dic.value(key);
        // Whatever the system code page makes of them, the bytes after the start are all there: at least
        // one character for the three bytes of "音" and at least one for the rest.
        QVERIFY2(value.startsWith(start) && value.size() >= start.size() + 2, qPrintable(value));
        const QStringList lines = mw::windowLines(log);
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString &line) {
                                 return line.startsWith(QLatin1String("WARNING: ")) && line.contains(warning);
                             }),
                 qPrintable(lines.join('\n')));
    }

    // A line that neither UTF-8 nor the system code page can read (a Latin-1 "é" at its end, invalid in both
    // on every system) is written back byte for byte by a save of another setting, with a WARNING when read;
    // a save of its own key replaces it.
    void undecodableLineKeptByteForByte_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("ownKeyChanged"); // the line is the download folder's, and a folder is chosen
        QTest::newRow("another key") << QByteArray("old_folder=D:\\caf\xE9") << false;
        QTest::newRow("the download folder, another setting changed")
            << QByteArray("music_download_path=D:\\caf\xE9") << false;
        QTest::newRow("the download folder, a folder chosen")
            << QByteArray("music_download_path=D:\\caf\xE9") << true;
        QTest::newRow("the key undecodable") << QByteArray("caf\xE9=1") << false;
    }
    void undecodableLineKeptByteForByte()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, ownKeyChanged);
        const QByteArray before = "muiscplayer2_path=P\r\n" + line + "\r\nother\xE8=2\r\n";
        QVERIFY(here->folder().write("config.ini", before));
        QVERIFY(QDir(here->path()).mkdir("songs"));
        support::LogCapture log;
        MainWinodw w;
        const QStringList lines = mw::windowLines(log);
        QVERIFY2(
            lines.contains("WARNING: config.ini line 2 cannot be read in UTF-8 or the system code page; it "
                           "is kept as it is: " +
                           QString::fromLatin1(line)),
            qPrintable(lines.join('\n')));
        if (ownKeyChanged) {
            mw::ChooserAnswers chooser(&w, {here->folder().filePath("songs")});
            w.pbtn_page1_folder->click();
        } else {
            w.chk_skip_existing->click();
        }
        const QByteArray after = here->folder().read("config.ini");
        QVERIFY2(after.startsWith("muiscplayer2_path=P\r\n"), after.constData());
        QVERIFY2(after.contains("\r\nother\xE8=2\r\n"), after.constData());
        QVERIFY2(after.contains("\r\nskip_existing=" + QByteArray(ownKeyChanged ? "0" : "1") + "\r\n"),
                 after.constData());
        if (ownKeyChanged) {
            QVERIFY2(!after.contains("caf"), after.constData());
            QVERIFY2(after.contains(
                         ("\r\nmusic_download_path=" + here->nativeFile("songs") + QDir::separator() + "\r\n")
                             .toUtf8()),
                     after.constData());
        } else {
            QVERIFY2(after.contains("\r\n" + line + "\r\n"), after.constData());
        }
    }

    void musicFolderAlwaysInTheWorkingDirectory()
    {
        const QString elsewhere = here->nativeFile("elsewhere") + QDir::separator();
        QVERIFY(here->folder().write(
            "config.ini", ("music_download_path=" + elsewhere + "\r\nmuiscplayer2_path=B\r\n").toUtf8()));
        MainWinodw w;
        QVERIFY(QFileInfo(here->folder().filePath("music")).isDir());
        QVERIFY(!here->folder().exists("elsewhere"));
        QCOMPARE(w.ledit_page1_folder->text(), elsewhere);
    }

    void folderChooser_data()
    {
        QTest::addColumn<QString>("chosen"); // relative to the working directory; "/" the root; null: cancel
        QTest::addColumn<QString>("stored"); // null: nothing changes
        const QString sep = QDir::separator();
        QTest::newRow("folder") << "歌曲 库"
                                << "{W}" + sep + "歌曲 库" + sep;
        QTest::newRow("folder holding =") << "a=b"
                                          << "{W}" + sep + "a=b" + sep;
        // A chooser answers a drive root on Windows, "/" elsewhere.
        QTest::newRow("root") << "/" << QDir::toNativeSeparators(QDir::rootPath());
        QTest::newRow("cancel") << QString() << QString();
    }
    void folderChooser()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, stored);
        stored.replace("{W}", here->native());
        const QByteArray before = "theme=dark\r\nmusic_download_path=X\r\nmuiscplayer2_path=P\r\nvolume=7";
        QVERIFY(here->folder().write("config.ini", before));
        QString answer = chosen == "/" ? QDir::rootPath() : chosen;
        if (!chosen.isNull() && chosen != "/") {
            QVERIFY(QDir(here->path()).mkpath(chosen));
            answer = here->folder().filePath(chosen);
        }
        MainWinodw w;
        support::LogCapture log;
        mw::ChooserAnswers chooser(&w, {answer});
        w.pbtn_page1_folder->click();

        QCOMPARE(chooser.records().size(), 1);
        const mw::ChooserRecord record = chooser.records().first();
        QCOMPARE(record.title, QStringLiteral("请选择音乐文件保存路径"));
        QVERIFY(record.parentIsWindow);
        // getExistingDirectory with ShowDirsOnly sets the deprecated DirectoryOnly mode on the dialog.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QVERIFY(record.mode == QFileDialog::Directory || record.mode == QFileDialog::DirectoryOnly);
        QT_WARNING_POP
        QCOMPARE(mw::windowLines(log), QStringList{});
        if (stored.isNull()) {
            QCOMPARE(here->folder().read("config.ini"), before);
            QCOMPARE(w.ledit_page1_folder->text(), QStringLiteral("X"));
            QCOMPARE(w.config_dic.value("music_download_path"), QStringLiteral("X"));
            return;
        }
        QCOMPARE(w.ledit_page1_folder->text(), stored);
        QCOMPARE(entries(w.config_dic), (QStringList{"theme=dark", "music_download_path=" + stored,
                                                     "muiscplayer2_path=P", "volume=7"} +
                                         kSongDefaults));
        const QByteArray after =
            "theme=dark\r\nmusic_download_path=" + stored.toUtf8() +
            "\r\nmuiscplayer2_path=P\r\nvolume=7\r\nwrite_tags=0\r\nlrc_encoding=UTF-8\r\n"
            "concurrent_downloads=1\r\nskip_existing=0\r\nfile_name_pattern={title} - "
            "{artist}\r\nlookup_url=\r\nconcurrent_lookups=4\r\n";
        QCOMPARE(here->folder().read("config.ini"), after);

        MainWinodw again; // what the tool wrote reads back unchanged
        QCOMPARE(entries(again.config_dic), entries(w.config_dic));
    }

    void playerChooser_data()
    {
        QTest::addColumn<QString>("chosen"); // relative to the working directory; null: cancel
        QTest::newRow("the player") << "MusicPlayer2_x64/MusicPlayer2.exe";
        QTest::newRow("any name") << "tools/player.bin";
        QTest::newRow("cancel") << QString();
    }
    void playerChooser()
    {
        QFETCH(QString, chosen);
        if (!chosen.isNull())
            QVERIFY(here->folder().write(chosen, "binary"));
        MainWinodw w;
        const QByteArray before = here->folder().read("config.ini");
        mw::ChooserAnswers chooser(&w, {chosen.isNull() ? chosen : here->folder().filePath(chosen)});
        w.pbtn_page1_exe->click();

        QCOMPARE(chooser.records().size(), 1);
        const mw::ChooserRecord record = chooser.records().first();
        QCOMPARE(record.title, QStringLiteral("选择Musicplayer2 exe文件"));
        QVERIFY(record.parentIsWindow);
        QCOMPARE(record.mode, QFileDialog::ExistingFile);
        QCOMPARE(record.nameFilters, QStringList{"EXE file (*.exe)"});
        if (chosen.isNull()) {
            QCOMPARE(w.ledit_page1_exe->text(), here->defaultPlayer());
            QCOMPARE(here->folder().read("config.ini"), before);
            return;
        }
        const QString path = here->nativeFile(chosen);
        QCOMPARE(w.ledit_page1_exe->text(), path);
        QCOMPARE(entries(w.config_dic),
                 expand({"music_download_path={F}", "muiscplayer2_path=" + path, "{S}"}));
        QCOMPARE(here->folder().read("config.ini"),
                 ("music_download_path=" + here->defaultFolder() + "\r\nmuiscplayer2_path=" + path +
                  "\r\nwrite_tags=0\r\nlrc_encoding=UTF-8\r\nconcurrent_downloads=1\r\nskip_existing="
                  "0\r\nfile_name_pattern={title} - {artist}\r\nlookup_url=\r\nconcurrent_lookups=4\r\n")
                     .toUtf8());
    }

    void playerEntry_data()
    {
        QTest::addColumn<QString>("program"); // relative to the working directory
        QTest::addColumn<bool>("started");
        QTest::newRow("MusicPlayer2.exe") << "MusicPlayer2_x64/MusicPlayer2.exe" << true;
#ifdef Q_OS_WIN
        const QString run = "MusicPlayer2.exe.d/run.exe"; // Windows starts a program only by its .exe name
#else
        const QString run = "MusicPlayer2.exe.d/run";
#endif
        QTest::newRow("in a folder name") << run << true;
        QTest::newRow("lower case") << "MusicPlayer2_x64/musicplayer2.exe" << false;
        QTest::newRow("other name") << "MusicPlayer2_x64/MusicPlayer3.exe" << false;
    }
    void playerEntry()
    {
        QFETCH(QString, program);
        QFETCH(bool, started);
        const QString marker = here->folder().filePath("started");
        QVERIFY(writeFakeProgram(here->folder().filePath(program), marker));
        const QString path = here->nativeFile(program);
        QVERIFY(here->folder().write("config.ini",
                                     ("music_download_path=M\r\nmuiscplayer2_path=" + path).toUtf8()));
        MainWinodw w;
        support::MessageBoxWatcher boxes;
        support::LogCapture log;
        w.action_Musicplayer2->trigger();
        if (started) {
            QCOMPARE(mw::windowLines(log),
                     (QStringList{"INFO: musicplayer2 triggered", "INFO: Find music player 2, open it!"}));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 20000);
            QCOMPARE(here->folder().read("started"), QByteArray("0\n")); // no arguments
            QCOMPARE(boxes.count(), 0);
            return;
        }
        QCOMPARE(mw::windowLines(log),
                 (QStringList{"INFO: musicplayer2 triggered", "INFO: Don't find music player2, warning!"}));
        QCOMPARE(boxes.count(), 1);
        const support::MessageBoxRecord box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("warning"));
        QCOMPARE(box.text, QStringLiteral("请确认Musicplayer2的exe文件填写正确!!"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QVERIFY(!box.hasParent);
        QTest::qWait(300);
        QVERIFY(!QFile::exists(marker));
    }

    void openFolderButton()
    {
#ifdef Q_OS_WIN
        SUPPORT_SKIP("starts Explorer");
#endif
        // A file browser of our own, found first on PATH, that records its arguments.
        const QString bin = here->folder().filePath("bin");
        const QString marker = here->folder().filePath("browsed");
        QDir().mkpath(bin);
        QVERIFY(support::writeRecordingProgram(bin + "/xdg-open", marker));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ':' + path);

        const QString folder = here->nativeFile("my songs") + QDir::separator();
        QVERIFY(here->folder().write("config.ini",
                                     ("music_download_path=" + folder + "\r\nmuiscplayer2_path=P").toUtf8()));
        MainWinodw w;
        support::LogCapture log;
        w.pbtn_page1_open_folder->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
        qputenv("PATH", path);
        QCOMPARE(QString::fromUtf8(here->folder().read("browsed")), "1|" + folder + "|");
        QCOMPARE(mw::windowLines(log), QStringList{});
    }

    // config.ini that cannot be read or written (here: a folder of that name): the window still holds both
    // keys, and a chosen folder is used for this run though it cannot be saved.
    void settingsFileThatCannotBeUsed()
    {
        QVERIFY(QDir(here->path()).mkdir("config.ini"));
        QVERIFY(QDir(here->path()).mkdir("chosen"));
        support::LogCapture log;
        MainWinodw w;
        QCOMPARE(entries(w.config_dic), expand({"music_download_path={F}", "muiscplayer2_path={P}", "{S}"}));
        QCOMPARE(windowWarnings(log), 10); // unreadable, and all nine keys missing

        log.clear();
        mw::ChooserAnswers chooser(&w, {here->folder().filePath("chosen")});
        w.pbtn_page1_folder->click();
        const QString stored = here->nativeFile("chosen") + QDir::separator();
        QCOMPARE(w.ledit_page1_folder->text(), stored);
        QCOMPARE(w.config_dic.value("music_download_path"), stored);
        QCOMPARE(windowWarnings(log), 1);
        QVERIFY(QFileInfo(here->folder().filePath("config.ini")).isDir());
    }
};

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
