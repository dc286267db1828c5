// The update gate, the update dialog and the package installer, against the loopback stand-ins. Paths that
// end the process run the gate in a child process (this executable with --child) in a fresh folder.
#include "test_update_package.h"
#include "test_update_support.h"

#include "platform/files.h"
#include "standin/chaos.h"
#include "update_temp.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTextCodec>
#include <QtTest>

using updatetest::levelMessages;
using updatetest::localVersion;
using updatetest::Stage;

namespace {

const QString newVersion = QStringLiteral("1.0.3.0");
// What the installer keeps in the temp folder while it works.
const QString record = update_temp::kRecordName;
const QString notes = QStringLiteral("修复了下载问题\n新增歌单导入");

// About 24 KB, most of it incompressible, so that a download takes a few dozen pieces.
QByteArray samplePackage()
{
    return testpkg::buildZip({{"main.exe", "#!/bin/sh\necho new\n", testpkg::executableFile},
                              {"material/readme.txt", "新版本"},
                              {"lib/helper.so", testpkg::noise(24000, 7)}});
}

// The messages after the version record's log line, which is where the gate's own lines begin.
QStringList afterRecord(const QStringList &lines)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).startsWith(QLatin1String("INFO: productConfig:")))
            return lines.mid(i + 1);
    return {};
}

QStringList withPrefix(const QStringList &lines, const QString &prefix)
{
    QStringList out;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}

// A folder for a fake command interpreter that only records how it was asked to run, and where.
void writeRecordingInterpreter(const support::TempFolder &folder)
{
    const QString path = folder.filePath(QStringLiteral("bin/sonvire-cmd"));
    QVERIFY(folder.write(QStringLiteral("bin/sonvire-cmd"),
                         "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"$PWD/interpreter.txt\"\n"));
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
}

QMap<QString, QString> withPath(QMap<QString, QString> settings, const QString &folder)
{
    settings.insert(QStringLiteral("PATH"), folder + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    return settings;
}

// How a system with the code page `codec` (a Qt codec name) and the separator `separator` spells a script.
ScriptSpelling spellingOf(const char *codec, QChar separator)
{
    QTextCodec *c = QTextCodec::codecForName(codec);
    return {separator, [c](const QString &text) { return c->fromUnicode(text); },
            [c](const QByteArray &bytes) { return c->toUnicode(bytes); }, QString::fromLatin1(codec)};
}

} // namespace

class TestUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void form();
    void gateComparison_data();
    void gateComparison();
    void gateSkips_data();
    void gateSkips();
    void closedBeforeOk_data();
    void closedBeforeOk();
    void stoppedShortThenEscape_data();
    void stoppedShortThenEscape();
    void progressInWholePercents();
    void refusedPackages_data();
    void refusedPackages();
    void packageNotFound();
    void cancelAfterOk_data();
    void cancelAfterOk();
    void packageBounds();
    void packageTrickles_data();
    void packageTrickles();
    void frameClosedDuringDownloadStillInstalls();
    void foreignTempFolderRefused_data();
    void foreignTempFolderRefused();
    void earlierAttemptCleared_data();
    void earlierAttemptCleared();
    void scriptText_data();
    void scriptText();
    void scriptRefusesUnsafeFolders_data();
    void scriptRefusesUnsafeFolders();
    void unsafeWorkingFolderEndsTheProcess();
};

void TestUpdate::form()
{
    UpdateWindow dialog(newVersion, QStringLiteral("https://share.example/abc"), notes);
    QCOMPARE(dialog.objectName(), QStringLiteral("Update"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Update"));
    QCOMPARE(dialog.parent(), nullptr);
    QCOMPARE(dialog.minimumSize(), QSize(300, 400));
    QCOMPARE(dialog.maximumSize(), QSize(300, 400));
    QCOMPARE(dialog.label->text(), QStringLiteral("检查到新版本是否需要更新 V1.0.3.0"));
    QCOMPARE(dialog.label->textFormat(), Qt::PlainText); // the version is the service's text
    QCOMPARE(dialog.label_2->text(), QStringLiteral("具体更新内容如下："));
    QCOMPARE(dialog.pbtn_ok->text(), QStringLiteral("Ok"));
    QCOMPARE(dialog.pbtn_cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(dialog.pttEdit_information->isReadOnly());
    QCOMPARE(dialog.pttEdit_information->toPlainText(), notes);
    QCOMPARE(dialog.pttEdit_information->document()->blockCount(), 2);
    QCOMPARE(dialog.pbar_update->value(), 0);
    QCOMPARE(dialog.flag, 0);
    QCOMPARE(dialog.update, 0);
    QCOMPARE(dialog.version, newVersion);
    QCOMPARE(dialog.downloadpath, QStringLiteral("https://share.example/abc"));

    // Widgets in the form's order; the buttons sit left to right (the focus order follows the screen,
    // test_keyboard).
    QStringList order;
    for (QObject *child : dialog.children())
        if (child->isWidgetType())
            order.append(child->objectName());
    QCOMPARE(order, QStringList({"layoutWidget", "pttEdit_information", "pbar_update", "widget"}));
    QCOMPARE(dialog.horizontalLayout->indexOf(dialog.pbtn_ok), 0);
    QCOMPARE(dialog.horizontalLayout->indexOf(dialog.pbtn_cancel), 1);
    QCOMPARE(dialog.verticalLayout->indexOf(dialog.label), 0);
    QCOMPARE(dialog.verticalLayout->indexOf(dialog.label_2), 1);
    QCOMPARE(dialog.pbar_update->geometry(), QRect(21, 340, 261, 20));
}

void TestUpdate::gateComparison_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QStringList>("lines"); // the gate's lines after the version record's
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("signature"); // of the version record: "signed", "none", "empty", "malformed"

    const QString cancelled = QStringLiteral("INFO: Cancel to update!");
    const QString isSigned = QStringLiteral("signed");
    QTest::newRow("equal") << "1.0.2.2"
                           << "1.0.2.2" << QStringList{"INFO: Version is equal, skip update!"} << 0
                           << isSigned;
    QTest::newRow("newer") << "1.0.2.2"
                           << "1.0.3.0"
                           << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:3",
                                          "INFO: Need to update! V1.0.3.0", cancelled}
                           << 0 << isSigned;
    QTest::newRow("10 after 9")
        << "1.0.2.9"
        << "1.0.2.10"
        << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:2", "INFO: 9:10", "INFO: Need to update! V1.0.2.10",
                       cancelled}
        << 0 << isSigned;
    QTest::newRow("9 before 10") << "1.0.2.10"
                                 << "1.0.2.9"
                                 << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:2", "INFO: 10:9",
                                                "INFO: Don't have to update!"}
                                 << 0 << isSigned;
    QTest::newRow("older") << "1.0.2.2"
                           << "1.0.1.9"
                           << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:1",
                                          "INFO: Don't have to update!"}
                           << 0 << isSigned;
    QTest::newRow("remote longer") << "1.0.2.2"
                                   << "1.0.2.2.1"
                                   << QStringList{"INFO: 1:1", "INFO: 0:0",
                                                  "INFO: 2:2", "INFO: 2:2",
                                                  "INFO: 0:1", "INFO: Need to update! V1.0.2.2.1",
                                                  cancelled}
                                   << 0 << isSigned;
    QTest::newRow("remote shorter") << "1.0.2.2"
                                    << "1.0.2"
                                    << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:2", "INFO: 2:0",
                                                   "INFO: Don't have to update!"}
                                    << 0 << isSigned;
    QTest::newRow("trailing zero") << "1.0.2.2"
                                   << "1.0.2.2.0"
                                   << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:2", "INFO: 2:2",
                                                  "INFO: 0:0"}
                                   << 0 << isSigned;
    QTest::newRow("leading zeros") << "1.0.2.2"
                                   << "1.0.02.002"
                                   << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:02", "INFO: 2:002"} << 0
                                   << isSigned;
    QTest::newRow("beyond 64 bits")
        << "1.0.2.2"
        << "1.0.2.123456789012345678901234567890"
        << QStringList{"INFO: 1:1",
                       "INFO: 0:0",
                       "INFO: 2:2",
                       "INFO: 2:123456789012345678901234567890",
                       "INFO: Need to update! V1.0.2.123456789012345678901234567890",
                       cancelled}
        << 0 << isSigned;
    QTest::newRow("text component")
        << "1.0.2.2"
        << "1.0.2.2b"
        << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:2", "INFO: 2:2b", "INFO: Need to update! V1.0.2.2b",
                       cancelled}
        << 0 << isSigned;
    QTest::newRow("number before text") << "1.0.2.9"
                                        << "1.0.2.10b" << QStringList{"INFO: 1:1",
                                                                      "INFO: 0:0",
                                                                      "INFO: 2:2",
                                                                      "INFO: 9:10b",
                                                                      "INFO: Need to update! V1.0.2.10b",
                                                                      cancelled}
                                        << 0 << isSigned;
    QTest::newRow("text after number")
        << "1.0.2.rc1"
        << "1.0.2.3"
        << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: 2:2", "INFO: rc1:3", "INFO: Don't have to update!"}
        << 0 << isSigned;
    QTest::newRow("texts") << "1.0.beta"
                           << "1.0.alpha"
                           << QStringList{"INFO: 1:1", "INFO: 0:0", "INFO: beta:alpha",
                                          "INFO: Don't have to update!"}
                           << 0 << isSigned;

    // A record that could never be installed is not offered: no dialog, nothing downloaded.
    const QStringList upTo3 = {"INFO: 1:1", "INFO: 0:0", "INFO: 2:3"};
    QTest::newRow("no signature") << "1.0.2.2"
                                  << "1.0.3.0"
                                  << upTo3 +
                                         QStringList{
                                             "WARNING: V1.0.3.0 is newer, but its version record has no "
                                             "\"signature\", skip the update."}
                                  << 0 << "none";
    QTest::newRow("empty signature") << "1.0.2.2"
                                     << "1.0.3.0"
                                     << upTo3 +
                                            QStringList{
                                                "WARNING: V1.0.3.0 is newer, but its version record has "
                                                "no \"signature\", skip the update."}
                                     << 0 << "empty";
    QTest::newRow("malformed signature")
        << "1.0.2.2"
        << "1.0.3.0"
        << upTo3 +
               QStringList{"WARNING: V1.0.3.0 is newer, but the \"signature\" of its version record is not "
                           "Base64 of 64 bytes, skip the update."}
        << 0 << "malformed";
    // Versions of at most 32 components and 256 characters are compared; longer ones are not.
    const QString zeros28 = QString(".0").repeated(28);
    QTest::newRow("32 components") << "1.0.2.2"
                                   << "1.0.2.3" + zeros28
                                   << QStringList{"INFO: 1:1",
                                                  "INFO: 0:0",
                                                  "INFO: 2:2",
                                                  "INFO: 2:3",
                                                  "INFO: Need to update! V1.0.2.3" + zeros28,
                                                  cancelled}
                                   << 0 << isSigned;
    QTest::newRow("33 components") << "1.0.2.2"
                                   << "1.0.2.3" + zeros28 + ".0"
                                   << QStringList{"WARNING: The published version has 33 components, more "
                                                  "than 32, skip the update check."}
                                   << 0 << isSigned;
    QTest::newRow("a million components") << "1.0.2.2"
                                          << "1" + QString(".1").repeated(999999)
                                          << QStringList{"WARNING: The published version has 1999999 "
                                                         "characters, more than 256, skip the update "
                                                         "check."}
                                          << 0 << isSigned;
    const QString digits250 = QString("9").repeated(250);
    QTest::newRow("256 characters") << "1.0.2.2"
                                    << "1.0.2." + digits250
                                    << QStringList{"INFO: 1:1",
                                                   "INFO: 0:0",
                                                   "INFO: 2:2",
                                                   "INFO: 2:" + digits250,
                                                   "INFO: Need to update! V1.0.2." + digits250,
                                                   cancelled}
                                    << 0 << isSigned;
    QTest::newRow("257 characters") << "1.0.2.2"
                                    << "1.0.2." + digits250 + "9"
                                    << QStringList{"WARNING: The published version has 257 characters, more "
                                                   "than 256, skip the update check."}
                                    << 0 << isSigned;
}

void TestUpdate::gateComparison()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QStringList, lines);
    QFETCH(int, result);
    QFETCH(QString, signature);

    Stage stage;
    stage.applySettings();
    std::optional<QString> published;
    if (signature == "signed")
        published = stage.signatureOf(remote, "a package never downloaded");
    else if (signature == "empty")
        published = QString();
    else if (signature == "malformed")
        published = QStringLiteral("bm90IGEgc2lnbmF0dXJl");
    stage.publish(remote, stage.share.baseUrl() + QStringLiteral("/never"), notes, published);
    support::LogCapture log;
    updatetest::DialogDriver driver(QStringLiteral("cancel"));

    QCOMPARE(process_check_update(local), result);
    QCOMPARE(afterRecord(log.levelMessages()), lines);
    const bool offered = lines.contains(QStringLiteral("INFO: Cancel to update!"));
    QCOMPARE(!driver.headlineSeen().isEmpty(), offered);
    if (offered)
        QCOMPARE(driver.headlineSeen(), QStringLiteral("检查到新版本是否需要更新 V") + remote);
    QCOMPARE(stage.server.requestCount(), 2); // product list and version record; Cancel resolves nothing
}

void TestUpdate::gateSkips_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("requests");

    QTest::newRow("no service address")
        << "no-url"
        << "INFO: No remote configuration service is set, skip the update check." << 0;
    QTest::newRow("no update key") << "no-key"
                                   << "INFO: No update key is set, skip the update check." << 0;
    QTest::newRow("malformed update key")
        << "bad-key"
        << "WARNING: The update key is not the Base64 of a 32-byte public key, skip the update check." << 0;
    QTest::newRow("product list failed") << "list-failed"
                                         << "WARNING: No product list, skip the update check." << 1;
    QTest::newRow("one product")
        << "one-product"
        << "WARNING: The product list has fewer than two products, skip the update check." << 1;
    QTest::newRow("second product without secret") << "no-secret"
                                                   << "WARNING: The second product can not be used (" << 1;
    QTest::newRow("no version record") << "no-record"
                                       << "WARNING: No version record, skip the update check." << 2;
}

void TestUpdate::gateSkips()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    QFETCH(int, requests);

    Stage stage;
    stage.applySettings();
    stage.publish(newVersion, stage.share.baseUrl() + QStringLiteral("/never"), notes,
                  stage.signatureOf(newVersion, "a package never downloaded"));
    using Op = standin::ConfigService::Operation;
    const standin::Json product = {{"productId", "p1"}, {"secret", "s1"}};
    if (fault == "no-url")
        qputenv("SONVIRE_CONFIG_URL", "");
    else if (fault == "no-key")
        qputenv("SONVIRE_UPDATE_KEY", "");
    else if (fault == "bad-key")
        qputenv("SONVIRE_UPDATE_KEY", "c2hvcnQ=");
    else if (fault == "list-failed")
        stage.config.queueAnswer(Op::List, 200,
                                 standin::ConfigService::answerBody(0, QStringLiteral("应用不存在")));
    else if (fault == "one-product")
        stage.config.queueAnswer(Op::List, 200,
                                 standin::ConfigService::answerBody(1, QStringLiteral("获取成功"),
                                                                    standin::Json::array({product})));
    else if (fault == "no-secret")
        stage.config.queueAnswer(
            Op::List, 200,
            standin::ConfigService::answerBody(1, QStringLiteral("获取成功"),
                                               standin::Json::array({product, {{"productId", "p2"}}})));
    else if (fault == "no-record")
        stage.config.queueAnswer(Op::Get, 200,
                                 standin::ConfigService::answerBody(0, QStringLiteral("配置不存在")));

    support::LogCapture log;
    updatetest::DialogDriver driver(QStringLiteral("cancel"));
    QCOMPARE(process_check_update(localVersion), 0);
    QVERIFY(!log.levelMessages().isEmpty());
    QVERIFY2(log.levelMessages().constLast().startsWith(line), qPrintable(log.levelMessages().join('\n')));
    QCOMPARE(stage.server.requestCount(), requests);
    QVERIFY(driver.headlineSeen().isEmpty());
}

void TestUpdate::closedBeforeOk_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("Cancel") << "cancel" << 0 << "INFO: Cancel to update!";
    QTest::newRow("Escape") << "escape" << 1 << "INFO: Need to update! V1.0.3.0";
    QTest::newRow("frame's close button") << "close" << 1 << "INFO: Need to update! V1.0.3.0";
}

void TestUpdate::closedBeforeOk()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(QString, lastLine);

    Stage stage;
    stage.applySettings();
    stage.publish(newVersion, stage.share.baseUrl() + QStringLiteral("/never"), notes,
                  stage.signatureOf(newVersion, "a package never downloaded"));
    support::LogCapture log;
    updatetest::DialogDriver driver(action);
    QCOMPARE(process_check_update(localVersion), result);
    QCOMPARE(log.levelMessages().constLast(), lastLine);
    QCOMPARE(driver.headlineSeen(), QStringLiteral("检查到新版本是否需要更新 V1.0.3.0"));
    QCOMPARE(stage.server.requestCount(), 2);
}

void TestUpdate::stoppedShortThenEscape_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("one click on OK") << "ok-then-escape";
    // A second click delivered during the first one's event pass starts no second installation.
    QTest::newRow("two clicks on OK") << "ok-twice-then-escape";
}

void TestUpdate::stoppedShortThenEscape()
{
    QFETCH(QString, action);

    Stage stage;
    stage.applySettings();
    const QByteArray package = samplePackage();
    const std::string part = package.left(2500).toStdString();
    const size_t announced = size_t(package.size());
    const QString link = stage.shareRoute(
        "/pkg/short.zip", updatetest::resolverThen([part, announced](const auto &, auto &res) {
            updatetest::chunkedBody(res, part, announced);
        }));
    stage.publish(newVersion, link, notes, stage.signatureOf(newVersion, package));

    support::TempFolder folder;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    support::LogCapture log;
    updatetest::DialogDriver driver(action);
    const int result = process_check_update(localVersion);
    QDir::setCurrent(before);
    QCOMPARE(result, 1);
    // The package was asked for twice: at the end of the resolver's redirects, and by the installer.
    int packageRequests = 0;
    for (const standin::RecordedRequest &request : stage.server.requests())
        packageRequests += request.path == "/pkg/short.zip";
    QCOMPARE(packageRequests, 2);
    QCOMPARE(log.levelMessages().count(QStringLiteral("INFO: Start to update!")), 1);

    const QStringList lines = log.levelMessages();
    const int start = lines.indexOf(QStringLiteral("INFO: Start to update!"));
    QVERIFY2(start > 0, qPrintable(lines.join('\n')));
    const QString temp = QDir::toNativeSeparators(folder.filePath("temp"));
    const QString total = QString::number(announced);
    QStringList expected = {QStringLiteral("INFO: The package's content size is ") + total,
                            QStringLiteral("WARNING: Don't have path:") + temp,
                            QStringLiteral("INFO: Mkdir the folder success!")};
    const QStringList pieces = withPrefix(lines, QStringLiteral("INFO: Download the package size: "));
    QVERIFY(pieces.size() >= 3); // 2500 bytes in pieces of at most 1024
    QCOMPARE(pieces.constLast(), QStringLiteral("INFO: Download the package size: 2500 / ") + total);
    expected += pieces;
    // Nothing after the last piece: the dialog stays open until Escape, which logs nothing either.
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("INFO: The real url request success!")) + 1), expected);

    // The dialog as it was when OK's handler had returned: still open, OK disabled, the headline unchanged.
    const updatetest::DialogState state = driver.afterOk();
    QVERIFY(state.visible);
    QVERIFY(!state.okEnabled);
    QCOMPARE(state.headline, QStringLiteral("检查到新版本是否需要更新 V1.0.3.0"));
    QCOMPARE(state.notes,
             notes + QStringLiteral("\n\n正在获取安装包链接，请稍后。。。（可能会卡顿，请耐心等待）"
                                    "\n\n获取安装包链接成功，开始下载。。。"));
    QCOMPARE(state.progress, 2500);
    QCOMPARE(state.progressMaximum, int(announced));
    QCOMPARE(folder.entries("temp"), QStringList({"1.0.3.0.zip", record}));
    QCOMPARE(folder.read("temp/1.0.3.0.zip"), package.left(2500));
    QVERIFY(!folder.exists("update.bat"));
}

// The bar moves in whole percents of the announced size, however many pieces come; where the body ended it
// shows the bytes received, to the byte. Every piece still has its log line.
void TestUpdate::progressInWholePercents()
{
    Stage stage;
    stage.applySettings();
    const QByteArray package = testpkg::buildZip(
        {{"main.exe", "#!/bin/sh\n", testpkg::executableFile}, {"big.bin", testpkg::noise(400000, 3)}});
    const size_t announced = size_t(package.size());
    const std::string part = package.left(300007).toStdString();
    const QString link =
        stage.shareRoute("/pkg/big.zip", updatetest::resolverThen([part, announced](const auto &, auto &res) {
                             updatetest::chunkedBody(res, part, announced);
                         }));
    stage.publish(newVersion, link, notes, stage.signatureOf(newVersion, package));

    support::TempFolder folder;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    support::LogCapture log;
    updatetest::DialogDriver driver(QStringLiteral("ok-then-escape"));
    const int result = process_check_update(localVersion);
    QDir::setCurrent(before);
    QCOMPARE(result, 1);
    const QStringList pieces =
        withPrefix(log.levelMessages(), QStringLiteral("INFO: Download the package size: "));
    QVERIFY2(pieces.size() >= 293,
             qPrintable(QString::number(pieces.size()))); // 300,007 bytes, 1 KiB at most
    const QList<int> values = driver.barValues();
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.constLast(), 300007);
    // One value per whole percent reached (and the last one), each higher than the one before.
    const int percentsReached = int(qint64(300007) * 100 / qint64(announced));
    QVERIFY2(values.size() <= percentsReached + 2, qPrintable(QString::number(values.size())));
    for (int i = 1; i < values.size(); ++i)
        QVERIFY(values[i] > values[i - 1]);
    QCOMPARE(driver.afterOk().progressMaximum, int(announced));
}

void TestUpdate::refusedPackages_data()
{
    // "same", "tampered", "longer", "no archive", "top folder", "no program"
    QTest::addColumn<QString>("served");
    QTest::addColumn<QString>("signature"); // "publisher", "other key", "other version"
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("packageKept");

    const QString refused = QStringLiteral("The package is not the one published for V1.0.3.0, deleted it: ");
    const QString mismatch = refused + QStringLiteral("the signature does not match");

    QTest::newRow("tampered byte") << "tampered"
                                   << "publisher" << mismatch << false;
    QTest::newRow("other key") << "same"
                               << "other key" << mismatch << false;
    QTest::newRow("signed for another version") << "same"
                                                << "other version" << mismatch << false;
    QTest::newRow("longer than announced") << "longer"
                                           << "publisher"
                                           << "The package is longer than its announced" << true;
    QTest::newRow("signed, but no archive") << "no archive"
                                            << "publisher"
                                            << "Can not extract the package: " << true;
    // The release's ZIP has one top folder: its main.exe would land in a subfolder of the program.
    QTest::newRow("main.exe below a top folder")
        << "top folder"
        << "publisher"
        << "The package has no main.exe at its top (it holds " +
               QDir::toNativeSeparators("Sonvire-1.0.3.0-win64/main.exe") + "), the program is left as it is!"
        << true;
    QTest::newRow("no main.exe") << "no program"
                                 << "publisher"
                                 << "The package has no main.exe at its top (it holds none), the program is "
                                    "left as it is!"
                                 << true;
    // Signed, yet Windows would write a member onto another, onto a device, or onto the installer's record.
    QTest::newRow("main.exe beside main.exe.")
        << "one file"
        << "publisher"
        << "Can not extract the package: The archive holds two members that Windows takes for one file: "
           "\"main.exe\" and \"main.exe.\""
        << true;
    QTest::newRow("a device member") << "device"
                                     << "publisher"
                                     << "Can not extract the package: The archive's member \"CON.dll\" is a "
                                        "device on Windows"
                                     << true;
    QTest::newRow("a member named like the record")
        << "record"
        << "publisher"
        << "Can not extract the package: The archive's member \"" + record + "\" has the name of" << true;
}

void TestUpdate::refusedPackages()
{
    QFETCH(QString, served);
    QFETCH(QString, signature);
    QFETCH(QString, error);
    QFETCH(bool, packageKept);

    Stage stage;
    // What the publisher signed: the sample package, or for the last row a file that is no archive.
    QByteArray package = samplePackage();
    if (served == "no archive")
        package = QByteArray(30000, 'P');
    else if (served == "top folder")
        package = testpkg::buildZip({{"Sonvire-1.0.3.0-win64/main.exe", "new", testpkg::executableFile},
                                     {"Sonvire-1.0.3.0-win64/material/logo.ico", "icon"}});
    else if (served == "no program")
        package = testpkg::buildZip({{"readme.txt", "new"}, {"bin/main.exe.txt", "not the program"}});
    else if (served == "one file")
        package = testpkg::buildZip({{"main.exe", "new", testpkg::executableFile}, {"main.exe.", "other"}});
    else if (served == "device")
        package = testpkg::buildZip({{"main.exe", "new", testpkg::executableFile}, {"CON.dll", "device"}});
    else if (served == "record")
        package =
            testpkg::buildZip({{"main.exe", "new", testpkg::executableFile}, {record, "not the record"}});
    QByteArray body = package;
    if (served == "tampered")
        body[body.size() / 2] = char(body.at(body.size() / 2) ^ 0x01);
    const std::string data = body.toStdString();
    const QString link =
        served == "longer"
            ? stage.shareRoute("/pkg/long.zip", updatetest::resolverThen([data](const auto &, auto &res) {
                                   updatetest::chunkedBody(res, data + std::string(3000, 'x'), data.size());
                               }))
            : stage.sharePackage("/pkg/p.zip", body);
    std::optional<QString> sig;
    if (signature == "publisher")
        sig = stage.signatureOf(newVersion, package);
    else if (signature == "other key")
        sig = platform::signature::sign(platform::signature::keypair().secretKey, newVersion,
                                        updatetest::sha256Hex(package));
    else if (signature == "other version")
        sig = stage.signatureOf(QStringLiteral("1.0.3.1"), package);
    stage.publish(newVersion, link, notes, sig);

    support::TempFolder folder;
    QVERIFY(folder.write("main.exe", "old"));
    const support::ProcessResult run =
        updatetest::runGate(folder.path(), QStringLiteral("ok"), stage.settings());
    QVERIFY(run.started && !run.timedOut);
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = levelMessages(run.err);
    QVERIFY2(lines.constLast().startsWith(QStringLiteral("ERROR: ") + error), qPrintable(lines.join('\n')));
    QVERIFY(!run.out.contains("gate returned"));
    // Nothing unpacked, no script, the program untouched.
    QCOMPARE(folder.entries("temp"),
             packageKept ? QStringList({"1.0.3.0.zip", record}) : QStringList{record});
    QCOMPARE(folder.entries(), QStringList({"main.exe", "temp"}));
    QCOMPARE(folder.read("main.exe"), QByteArray("old"));
    QVERIFY(!lines.contains(QStringLiteral("INFO: Extractall success, delete the zip file!")));
}

void TestUpdate::packageNotFound()
{
    Stage stage;
    const QString link = stage.shareRoute(
        "/pkg/gone.zip",
        updatetest::resolverThen([](const auto &, auto &res) { standin::reply(res, 404, "not found"); }));
    stage.publish(newVersion, link, notes, stage.signatureOf(newVersion, "a package never downloaded"));
    support::TempFolder folder;
    const support::ProcessResult run =
        updatetest::runGate(folder.path(), QStringLiteral("ok"), stage.settings());
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = levelMessages(run.err);
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("INFO: The real url request success!")) + 1),
             QStringList{"ERROR: Please check the net, can not download the package!"});
    QCOMPARE(folder.entries(), QStringList{}); // no temp folder, no file
}

void TestUpdate::cancelAfterOk_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("body"); // "slow", "short" (ends before its announced size), "silent" (no byte)
    QTest::addColumn<bool>("earlierAttempt"); // the temp folder holds a longer package file of this version
    QTest::newRow("while downloading") << "ok-cancel-downloading"
                                       << "slow" << false;
    QTest::newRow("after a download that stopped short") << "ok-then-cancel"
                                                         << "short" << true;
    // Only the passes while waiting for data can run Cancel here: no piece comes for ten minutes.
    QTest::newRow("while the server sends nothing") << "ok-cancel-waiting"
                                                    << "silent" << true;
}

void TestUpdate::cancelAfterOk()
{
    QFETCH(QString, action);
    QFETCH(QString, body);
    QFETCH(bool, earlierAttempt);

    Stage stage;
    const QByteArray package = samplePackage();
    const std::string data = package.toStdString();
    // Slow enough that Cancel arrives long before the end; or a body that ends short of its announced size.
    const QString link =
        stage.shareRoute("/pkg/c.zip", updatetest::resolverThen([data, body](const auto &, auto &res) {
                             if (body == "short")
                                 updatetest::chunkedBody(res, data.substr(0, 3000), data.size());
                             else if (body == "silent")
                                 standin::stalledBody(res, data, 0, 600, 200, "application/zip");
                             else
                                 standin::slowBody(res, data, 500, 200, 200, "application/zip");
                         }));
    stage.publish(newVersion, link, notes, stage.signatureOf(newVersion, package));

    support::TempFolder folder;
    if (earlierAttempt)
        QVERIFY(folder.write("temp/1.0.3.0.zip", QByteArray(100000, 'z')));
    const support::ProcessResult run = updatetest::runGate(folder.path(), action, stage.settings());
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = levelMessages(run.err);
    QCOMPARE(lines.constLast(), QStringLiteral("INFO: Cancel to update!"));
    QVERIFY(lines.contains(QStringLiteral("INFO: Start to update!")));
    // The temp folder's lines only when it had to be made.
    QCOMPARE(lines.contains(QStringLiteral("INFO: Mkdir the folder success!")), !earlierAttempt);
    QCOMPARE(!withPrefix(lines, QStringLiteral("WARNING: Don't have path:")).isEmpty(), !earlierAttempt);
    // The part written so far stays; nothing was unpacked and no script written.
    QCOMPARE(folder.entries(), QStringList{"temp"});
    QCOMPARE(folder.entries("temp"), QStringList({"1.0.3.0.zip", record}));
    const QByteArray part = folder.read("temp/1.0.3.0.zip");
    QCOMPARE(part.isEmpty(), body == "silent");
    QVERIFY(part.size() < package.size());
    QVERIFY(package.startsWith(part)); // written from its start, the earlier file's bytes gone
}

void TestUpdate::packageBounds()
{
    const UpdateWindow window(newVersion, QString(), QString());
    QCOMPARE(window.package_head_timeout_ms, 30000L);
    QCOMPARE(window.package_least_rate.bytes, qint64(1024));
    QCOMPARE(window.package_least_rate.windowMs, 30000L);
}

void TestUpdate::packageTrickles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("head lines for ever, never its end") << "endless head";
    QTest::newRow("body of 100 bytes every 200 ms") << "slow body";
}

// A server that keeps the package request alive without delivering: with the bounds shortened to a head
// within 1.5 s and 1,024 bytes in every second, the download fails as one that got no answer. (Each would
// run for ten minutes or more.)
void TestUpdate::packageTrickles()
{
    QFETCH(QString, kind);
    Stage stage;
    const QByteArray package = samplePackage();
    const std::string data = package.toStdString();
    // The resolver's GET (the raw server's first connection) gets its answer at once.
    standin::RawServer raw([](standin::RawServer::Connection &c) {
        if (c.number == 1) {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (!c.send("HTTP/1.1 200 OK\r\n"))
            return;
        while (c.pause(100) && c.send("X-Pad: " + std::string(2000, 'p') + "\r\n")) {
        }
    });
    const QString link =
        kind == "endless head"
            ? stage.share.shareTarget("raw", raw.url("/pkg/t.zip"))
            : stage.shareRoute("/pkg/t.zip", updatetest::resolverThen([data](const auto &, auto &res) {
                                   standin::slowBody(res, data, 100, 200, 200, "application/zip");
                               }));
    stage.publish(newVersion, link, notes, stage.signatureOf(newVersion, package));

    support::TempFolder folder;
    QMap<QString, QString> settings = stage.settings();
    settings.insert(QStringLiteral("UPDATETEST_BOUNDS"), QStringLiteral("1500,1024,1000"));
    const support::ProcessResult run = updatetest::runGate(folder.path(), QStringLiteral("ok"), settings);
    QVERIFY(run.started && !run.timedOut);
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = levelMessages(run.err);
    QCOMPARE(lines.constLast(), QStringLiteral("ERROR: Please check the net, can not download the package!"));
    QVERIFY(!lines.contains(QStringLiteral("INFO: Download success, need to extractall at ") +
                            QDir::toNativeSeparators(folder.filePath("temp"))));
    QVERIFY(!folder.exists("update.bat"));
}

void TestUpdate::frameClosedDuringDownloadStillInstalls()
{
    Stage stage;
    const QByteArray package = samplePackage();
    const std::string data = package.toStdString();
    // No content-length: the body's end without an error completes the download, the signature decides.
    const QString link =
        stage.shareRoute("/pkg/f.zip", updatetest::resolverThen([data](const auto &, auto &res) {
                             updatetest::chunkedBody(res, data, std::nullopt, 20);
                         }));
    stage.publish(QStringLiteral("1.0.3/0:beta"), link, notes,
                  stage.signatureOf(QStringLiteral("1.0.3/0:beta"), package));

    support::TempFolder root;
    writeRecordingInterpreter(root);
    QVERIFY(QDir(root.path()).mkdir("prog dir & 100%"));
    const QString folder = root.filePath("prog dir & 100%");
    // This version's package file from an earlier attempt is written over.
    QVERIFY(root.write("prog dir & 100%/temp/1.0.30beta.zip", QByteArray(100000, 'z')));
    QVERIFY(root.write("prog dir & 100%/update.bat",
                       "an older script that is longer than the new one is, by far"));

    const support::ProcessResult run = updatetest::runGate(folder, QStringLiteral("ok-close-downloading"),
                                                           withPath(stage.settings(), root.filePath("bin")));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("gate returned 1\nacted while downloading"), run.out.constData());

    const QStringList lines = levelMessages(run.err);
    const QString temp = QDir::toNativeSeparators(folder + "/temp");
    const QStringList pieces = withPrefix(lines, QStringLiteral("INFO: Download the package size: "));
    QVERIFY(!pieces.isEmpty());
    QCOMPARE(pieces.constLast(),
             QStringLiteral("INFO: Download the package size: %1 / unknown").arg(package.size()));
    QStringList expected = {QStringLiteral("INFO: The package's content size is unknown")};
    expected += pieces;
    expected += QStringList{QStringLiteral("INFO: Download success, need to extractall at ") + temp,
                            QStringLiteral("INFO: Extractall success, delete the zip file!"),
                            QStringLiteral("INFO: Write the update.bat!"),
                            QStringLiteral("WARNING: Close the process, open the update.bat")};
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("INFO: The real url request success!")) + 1), expected);

    // Unpacked; the package (its name without forbidden characters) and the installer's record deleted.
    QDir program(folder);
    QCOMPARE(
        QDir(folder + "/temp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
        QStringList({"lib", "main.exe", "material"}));
    QVERIFY(QFileInfo(folder + "/temp/main.exe").permissions() & QFileDevice::ExeOwner);
    QVERIFY(!QFile::exists(folder + "/temp/1.0.30beta.zip"));
    // The script was handed to the interpreter in the working folder.
    QFile record(folder + "/interpreter.txt");
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(record.readAll()),
             QFileInfo(folder).canonicalFilePath() + "\n/c\nstart update.bat\n");
    QFile script(program.filePath("update.bat"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    QCOMPARE(script.readAll(), *update_script(platform::files::toNative(folder)));
}

void TestUpdate::foreignTempFolderRefused_data()
{
    QTest::addColumn<QString>("holds");
    QTest::addColumn<QString>("named"); // the entries the ERROR names
    QTest::newRow("the user's config.ini") << "config.ini"
                                           << "config.ini";
    QTest::newRow("update.bat of an earlier attempt") << "update.bat"
                                                      << "update.bat";
    QTest::newRow("a folder of the user's") << "backup/old.dll"
                                            << "backup, " + QDir::toNativeSeparators("backup/old.dll");
    QTest::newRow("beside this version's package") << "1.0.3.0.zip notes.txt"
                                                   << "notes.txt";
    QTest::newRow("a file named like the record, but none") << "record" << record;
    QTest::newRow("five files") << "a b c d e"
                                << "a, b, c and 2 more";
#ifndef Q_OS_WIN // QFile::link makes a shortcut there, not a link
    QTest::newRow("a link to another folder") << "link"
                                              << "";
    QTest::newRow("a link inside") << "inside-link"
                                   << "music";
#endif
}

// The temp folder is copied whole over the program: the installer refuses one that holds anything but its own
// files, deleting nothing, and never follows a link.
void TestUpdate::foreignTempFolderRefused()
{
    QFETCH(QString, holds);
    QFETCH(QString, named);
    Stage stage;
    const QByteArray package = samplePackage();
    stage.publish(newVersion, stage.sharePackage("/pkg/t.zip", package), notes,
                  stage.signatureOf(newVersion, package));

    support::TempFolder root;
    QVERIFY(root.write("prog/main.exe", "old"));
    QVERIFY(root.write("elsewhere/keep.txt", "the user's"));
    const QString folder = root.filePath("prog");
    if (holds == "link") {
        QVERIFY(QFile::link(root.filePath("elsewhere"), folder + "/temp"));
    } else if (holds == "inside-link") {
        QVERIFY(QDir(folder).mkdir("temp"));
        QVERIFY(QFile::link(root.filePath("elsewhere"), folder + "/temp/music"));
    } else {
        for (const QString &name : holds.split(' ')) {
            if (name == "record")
                QVERIFY(root.write("prog/temp/" + record, QByteArray("a record of the user's own\n")));
            else
                QVERIFY(root.write("prog/temp/" + name, "the user's " + name.toUtf8()));
        }
    }
    auto tree = [&root]() {
        QStringList entries;
        QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            QFile file(it.filePath());
            const bool content =
                it.fileInfo().isFile() && !it.fileInfo().isSymLink() && file.open(QIODevice::ReadOnly);
            entries << it.filePath() + ' ' + QString::fromUtf8(content ? file.readAll() : QByteArray());
        }
        entries.sort();
        return entries;
    };
    const QStringList before = tree();

    const support::ProcessResult run = updatetest::runGate(folder, QStringLiteral("ok"), stage.settings());
    QVERIFY(run.started && !run.timedOut);
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = levelMessages(run.err);
    const QString temp = QDir::toNativeSeparators(folder + "/temp");
    const QString error =
        holds == "link"
            ? "ERROR: The folder " + temp +
                  " is a link, which the update does not follow: remove the link and try again!"
            : "ERROR: The folder " + temp + " holds files that are not this update's (" + named +
                  "), which the update would copy into the program: move them elsewhere and try again!";
    QCOMPARE(lines.constLast(), error);
    QVERIFY(!lines.contains(QStringLiteral("INFO: Mkdir the folder success!")));
    QVERIFY(withPrefix(lines, QStringLiteral("INFO: Download the package size: ")).isEmpty());
    QCOMPARE(tree(), before); // nothing written, nothing deleted, the link's folder untouched
}

void TestUpdate::earlierAttemptCleared_data()
{
    QTest::addColumn<bool>("userFile"); // a file of the user's put beside what the attempt left
    QTest::newRow("what the attempt left") << false;
    QTest::newRow("and a file of the user's") << true;
}

// What an earlier attempt of the installer left (here a package that broke off while it was unpacked) is
// cleared by the next one, which installs from an empty temp folder; with anything else there, nothing is.
void TestUpdate::earlierAttemptCleared()
{
    QFETCH(bool, userFile);
    Stage stage;
    // A file "lib" after "lib/helper.so": unpacking stops at it, with main.exe and lib/ already written.
    const QByteArray broken = testpkg::buildZip(
        {{"main.exe", "broken", testpkg::executableFile}, {"lib/helper.so", "old"}, {"lib", "a file"}});
    stage.publish(newVersion, stage.sharePackage("/pkg/broken.zip", broken), notes,
                  stage.signatureOf(newVersion, broken));
    support::TempFolder root;
    writeRecordingInterpreter(root);
    QVERIFY(root.write("prog/main.exe", "old"));
    const QString folder = root.filePath("prog");
    const QMap<QString, QString> settings = withPath(stage.settings(), root.filePath("bin"));
    const support::ProcessResult first = updatetest::runGate(folder, QStringLiteral("ok"), settings);
    QCOMPARE(first.exitCode, 1);
    QVERIFY2(
        levelMessages(first.err).constLast().startsWith("ERROR: Can not extract the package: Can not write"),
        first.err.constData());
    QCOMPARE(root.entries("prog/temp"), QStringList({"1.0.3.0.zip", "lib", "main.exe", record}));

    const QString next = QStringLiteral("1.0.3.1");
    const QByteArray package = samplePackage();
    stage.publish(next, stage.sharePackage("/pkg/good.zip", package), notes,
                  stage.signatureOf(next, package));
    if (userFile)
        QVERIFY(root.write("prog/temp/config.ini", "the user's"));
    const support::ProcessResult second = updatetest::runGate(folder, QStringLiteral("ok"), settings);
    const QStringList lines = levelMessages(second.err);
    const QString temp = QDir::toNativeSeparators(folder + "/temp");
    if (userFile) {
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(lines.constLast().startsWith("ERROR: The folder " + temp +
                                              " holds files that are not this update's (config.ini)"),
                 qPrintable(lines.constLast()));
        QCOMPARE(root.entries("prog/temp"),
                 QStringList({"1.0.3.0.zip", "config.ini", "lib", "main.exe", record}));
        QCOMPARE(root.entries("prog/temp/lib"), QStringList{"helper.so"});
        return;
    }
    QCOMPARE(second.exitCode, 0);
    const int cleared = lines.indexOf("INFO: Cleared what an earlier update left in " + temp);
    QVERIFY2(cleared > 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(cleared - 1),
             QStringLiteral("INFO: The package's content size is %1").arg(package.size()));
    QVERIFY(lines.contains(QStringLiteral("WARNING: Close the process, open the update.bat")));
    // Only the new package's files are left for the script to copy; the program is the script's to replace.
    QCOMPARE(root.entries("prog/temp"), QStringList({"lib", "main.exe", "material"}));
    QCOMPARE(root.entries("prog/temp/lib"), QStringList{"helper.so"});
    QCOMPARE(root.read("prog/temp/main.exe"), QByteArray("#!/bin/sh\necho new\n"));
    QCOMPARE(root.read("prog/main.exe"), QByteArray("old"));
}

void TestUpdate::scriptText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("codec");      // empty: this system's spelling
    QTest::addColumn<QByteArray>("spelled"); // how the folder must stand in the script's bytes

    QTest::newRow("this system") << platform::files::toNative(QStringLiteral("/home/李 雷/prog dir & 100%"))
                                 << "" << QByteArray();
    // cmd reads a batch file in the console's (OEM) code page: "é" is 0x82 in code page 850, 0xE9 in 1252.
    QTest::newRow("Western Windows") << QStringLiteral("C:\\Users\\José\\Sonvire") << "IBM 850"
                                     << QByteArray("C:\\Users\\Jos\x82\\Sonvire");
    QTest::newRow("Chinese Windows") << QStringLiteral("D:\\音乐\\Sonvire") << "GBK"
                                     << QByteArray("D:\\\xD2\xF4\xC0\xD6\\Sonvire");
}

void TestUpdate::scriptText()
{
    QFETCH(QString, folder);
    QFETCH(QString, codec);
    QFETCH(QByteArray, spelled);
    const ScriptSpelling spelling =
        codec.isEmpty() ? script_spelling() : spellingOf(codec.toLatin1().constData(), QLatin1Char('\\'));
    if (spelling.decode(spelling.encode(folder)) != folder)
        SUPPORT_SKIP("the code page of this system cannot spell the test folder");
    const QString sep = spelling.separator;
    const QString quoted = QString(folder).replace("%", "%%");
    const QString text =
        QStringLiteral("echo 正在更新至最新版本...\r\n"
                       "timeout /t 3 /nobreak\r\n"
                       "xcopy \"%1temp\" \"%2\" /e/y\r\n"
                       "if errorlevel 1 goto failed\r\n"
                       "echo 更新完成，正在启动...\r\n"
                       "timeout /t 3 /nobreak\r\n"
                       "rmdir /S /Q temp\r\n"
                       "start \"\" \"%1main.exe\"\r\n"
                       "exit\r\n"
                       ":failed\r\n"
                       "echo 更新失败 (update failed), 新版本的文件在 (the new files are in) "
                       "\"%1temp\"\r\n"
                       "pause\r\n"
                       "exit 1")
            .arg(quoted + sep, quoted);
    const std::optional<QByteArray> script = update_script(folder, spelling);
    QVERIFY(script.has_value());
    QCOMPARE(*script, spelling.encode(text));
    if (!spelled.isEmpty())
        QCOMPARE(script->count(spelled), 4); // the copy's two paths, the program, the failure line
    QVERIFY(!script->startsWith("\xEF\xBB\xBF"));
    QCOMPARE(script->count("\r\n"), 12);
    QCOMPARE(script->count('\n'), 12);
    QVERIFY(!script->contains("del ")); // the copy replaces main.exe: no program is ever deleted
    QVERIFY(script->endsWith("\r\nexit 1"));
    if (codec.isEmpty())
        QCOMPARE(update_script(folder), script);
}

void TestUpdate::scriptRefusesUnsafeFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("codec"); // empty: this system's code page
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("why");

    const QString quoteOrBreak = QStringLiteral("double quote or a line break");
    QTest::newRow("double quote") << QStringLiteral("/home/a\" & calc & \"b") << ""
                                  << "/" << quoteOrBreak;
    QTest::newRow("line feed") << QStringLiteral("/home/a\ndel /q *") << ""
                               << "/" << quoteOrBreak;
    QTest::newRow("carriage return") << QStringLiteral("/home/a\rb") << ""
                                     << "/" << quoteOrBreak;
    // Where "\" is part of a name, the interpreter would still read it as a separator.
    QTest::newRow("backslash in a name")
        << QStringLiteral("/home/a\\..\\b") << ""
        << "/"
        << "holds a backslash, which the command interpreter reads as a separator";
    QTest::newRow("a letter code page 850 lacks") << QStringLiteral("C:\\Users\\Ελένη") << "IBM 850"
                                                  << "\\"
                                                  << "can not be written in the code page IBM 850";
    QTest::newRow("Chinese in code page 850") << QStringLiteral("C:\\音乐") << "IBM 850"
                                              << "\\"
                                              << "can not be written in the code page IBM 850";
}

void TestUpdate::scriptRefusesUnsafeFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, codec);
    QFETCH(QString, separator);
    QFETCH(QString, why);
    ScriptSpelling spelling =
        codec.isEmpty() ? script_spelling() : spellingOf(codec.toLatin1().constData(), '\\');
    spelling.separator = separator.at(0);
    QString reason;
    QVERIFY(!update_script(folder, spelling, &reason).has_value());
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

void TestUpdate::unsafeWorkingFolderEndsTheProcess()
{
    Stage stage;
    const QByteArray package = samplePackage();
    const QString link = stage.sharePackage("/pkg/q.zip", package);
    stage.publish(newVersion, link, notes, stage.signatureOf(newVersion, package));

    support::TempFolder root;
    writeRecordingInterpreter(root);
    QVERIFY(QDir(root.path()).mkdir("say \"hi\""));
    const QString folder = root.filePath("say \"hi\"");
    const support::ProcessResult run =
        updatetest::runGate(folder, QStringLiteral("ok"), withPath(stage.settings(), root.filePath("bin")));
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = levelMessages(run.err);
    QCOMPARE(lines.mid(lines.size() - 2),
             QStringList(
                 {"INFO: Write the update.bat!",
                  "ERROR: Can not write the update.bat: the working folder's path holds a double quote or a "
                  "line break!"}));
    QVERIFY(!QFile::exists(folder + "/update.bat"));
    QVERIFY(!QFile::exists(folder + "/interpreter.txt"));
}

UPDATE_TEST_MAIN(TestUpdate)
#include "test_update.moc"
