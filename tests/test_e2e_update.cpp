// The whole update on this machine: a program folder whose path has blanks, "&" and "%", the update gate
// against the stand-ins offering a newer version, OK pressed, the package downloaded, verified and unpacked,
// "update.bat" run by the real command interpreter, and the new "main.exe" started from that folder.
//
// The gate and its dialog run in a child process (this executable with --child, in the program folder), so
// that OK can be pressed from a timer; the program itself has no way to be driven from outside. The real
// main.exe runs for the paths that need no button: no update offered, and a failing service.
#include "test_update_package.h"
#include "test_update_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

using updatetest::levelMessages;
using updatetest::Stage;

namespace {

const QString newVersion = QStringLiteral("1.0.3.0");

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
}

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !copyFile(it.filePath(), target))
            return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestE2eUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installsAndRestarts();
    void mainExeWithoutUpdate_data();
    void mainExeWithoutUpdate();

private:
    QString binDir = QStringLiteral(SONVIRE_BIN_DIR);
};

void TestE2eUpdate::initTestCase()
{
    for (const QString &program : {QStringLiteral("main.exe"), QStringLiteral("sonvire-cmd")})
        if (!QFileInfo(binDir + "/" + program).isExecutable())
            QFAIL(qPrintable(program + " is not built in " + binDir));
}

void TestE2eUpdate::installsAndRestarts()
{
    support::TempFolder root;
    const QString folder = root.filePath(QStringLiteral("Sonvire prog & 100% dir"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(copyFile(binDir + "/main.exe", folder + "/main.exe"));
    QVERIFY(copyFile(binDir + "/sonvire-cmd", folder + "/sonvire-cmd"));
    QVERIFY(copyTree(binDir + "/material", folder + "/material"));
    QVERIFY(root.write("Sonvire prog & 100% dir/readme.txt", "old readme, longer than the new one"));
    const QByteArray oldProgram = readFile(folder + "/main.exe");

    // The new program records the folder it was started in, then ends.
    const QString marker = root.filePath("started.txt");
    const QByteArray newProgram =
        "#!/bin/sh\npwd > \"$SONVIRE_E2E_MARKER.part\" && mv \"$SONVIRE_E2E_MARKER.part\" "
        "\"$SONVIRE_E2E_MARKER\"\n";
    const QByteArray noise = testpkg::noise(300000, 11); // the download takes some hundred pieces
    const QByteArray package = testpkg::buildZip({{"main.exe", newProgram, testpkg::executableFile},
                                                  {"readme.txt", "new readme"},
                                                  {"material/notes.txt", "版本说明"},
                                                  {"plugins/", {}, 040755, true},
                                                  // would replace the running script during the copy
                                                  {"Update.bat", "echo not the script\r\n"},
                                                  {"lib/data.bin", noise}});
    QVERIFY(!package.isEmpty());

    Stage stage;
    const QString link = stage.sharePackage("/releases/1.0.3.0.zip", package);
    stage.publish(newVersion, link, QStringLiteral("新版本\n修复若干问题"),
                  stage.signatureOf(newVersion, package));
    QMap<QString, QString> settings = stage.settings();
    // The copied interpreter is found on the PATH, as it is found beside main.exe in an installed program.
    settings.insert("PATH", folder + ":" + qEnvironmentVariable("PATH"));
    settings.insert("SONVIRE_E2E_MARKER", marker);

    const support::ProcessResult run = updatetest::runGate(folder, QStringLiteral("ok"), settings);
    QVERIFY(run.started && !run.timedOut);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("gate returned 1"), run.err.constData());

    const QStringList lines = levelMessages(run.err);
    const QString temp = QDir::toNativeSeparators(folder + "/temp");
    const QString total = QString::number(package.size());
    const QStringList milestones = {
        QStringLiteral("INFO: Need to update! V1.0.3.0"),
        QStringLiteral("INFO: Start to update!"),
        QStringLiteral("INFO: The real url request success!"),
        QStringLiteral("INFO: The package's content size is ") + total,
        QStringLiteral("WARNING: Don't have path:") + temp,
        QStringLiteral("INFO: Mkdir the folder success!"),
        QStringLiteral("INFO: Download the package size: %1 / %1").arg(total),
        QStringLiteral("INFO: Download success, need to extractall at ") + temp,
        QStringLiteral("WARNING: Skip the package member: Update.bat"),
        QStringLiteral("INFO: Extractall success, delete the zip file!"),
        QStringLiteral("INFO: Write the update.bat!"),
        QStringLiteral("WARNING: Close the process, open the update.bat"),
    };
    int at = -1;
    for (const QString &milestone : milestones) {
        const int next = lines.indexOf(milestone, at + 1);
        QVERIFY2(next > at, qPrintable(milestone + "\n--- log ---\n" + lines.join('\n')));
        at = next;
    }
    QCOMPARE(at, lines.size() - 1);
    int pieces = 0;
    for (const QString &line : lines)
        pieces += line.startsWith(QLatin1String("INFO: Download the package size: "));
    QVERIFY(pieces >= package.size() / 1024);

    // The script waits 3 s, replaces the files, waits 3 s more, removes temp and starts the new program.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 90000);
    QCOMPARE(QString::fromLocal8Bit(readFile(marker)).trimmed(), QFileInfo(folder).canonicalFilePath());
    QCOMPARE(readFile(folder + "/main.exe"), newProgram);
    QVERIFY(readFile(folder + "/main.exe") != oldProgram);
    QCOMPARE(readFile(folder + "/readme.txt"), QByteArray("new readme"));
    QCOMPARE(readFile(folder + "/material/notes.txt"), QByteArray("版本说明"));
    QCOMPARE(readFile(folder + "/lib/data.bin"), noise);
    QVERIFY(QFileInfo(folder + "/plugins").isDir());
    QVERIFY(QFileInfo(folder + "/material/logo.ico").isFile()); // files the package does not hold stay
    QVERIFY(QFileInfo(folder + "/sonvire-cmd").isFile());
    QVERIFY(!QFileInfo::exists(folder + "/temp"));
    QCOMPARE(readFile(folder + "/update.bat"), *update_script(QDir::toNativeSeparators(folder)));
}

void TestE2eUpdate::mainExeWithoutUpdate_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("windowOpens");

    QTest::newRow("published version equals the program's") << "equal"
                                                            << "INFO: Version is equal, skip update!" << true;
    QTest::newRow("no update key") << "no-key"
                                   << "INFO: No update key is set, skip the update check." << true;
    QTest::newRow("one product")
        << "one-product"
        << "WARNING: The product list has fewer than two products, skip the update check." << true;
    QTest::newRow("service answers 500") << "status-500"
                                         << "ERROR: Please check the net, can not connect the api!" << false;
}

void TestE2eUpdate::mainExeWithoutUpdate()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    QFETCH(bool, windowOpens);

    Stage stage;
    stage.publish(fault == "equal" ? updatetest::localVersion : newVersion, stage.share.baseUrl() + "/never",
                  QStringLiteral("说明"), QStringLiteral("unused"));
    using Op = standin::ConfigService::Operation;
    QMap<QString, QString> settings = stage.settings();
    if (fault == "no-key")
        settings.insert("SONVIRE_UPDATE_KEY", "");
    else if (fault == "one-product")
        stage.config.queueAnswer(Op::List, 200,
                                 standin::ConfigService::answerBody(
                                     1, QStringLiteral("获取成功"),
                                     standin::Json::array({{{"productId", "p1"}, {"secret", "s"}}})));
    else if (fault == "status-500")
        stage.config.queueAnswer(Op::List, 500, "{}");

    support::TempFolder folder;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        env.insert(it.key(), it.value());
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder.path());
    program.setStandardInputFile(QProcess::nullDevice());
    program.start(binDir + "/main.exe", QStringList());
    QVERIFY(program.waitForStarted(30000));
    QByteArray err;
    if (windowOpens) {
        // The main window writes its settings file when it is built; then the program is ended here.
        QTRY_VERIFY_WITH_TIMEOUT(folder.exists("config.ini"), 60000);
        err = program.readAllStandardError();
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        QVERIFY(program.waitForFinished(30000));
        err += program.readAllStandardError(); // what the pipe still held when config.ini appeared
    } else {
        QVERIFY(program.waitForFinished(60000));
        err = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(!folder.exists("config.ini"));
    }
    QVERIFY2(levelMessages(err).contains(line), err.constData());
    QVERIFY(!levelMessages(err).contains(QStringLiteral("INFO: Start to update!")));
}

UPDATE_TEST_MAIN(TestE2eUpdate)
#include "test_e2e_update.moc"
