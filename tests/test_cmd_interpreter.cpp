// The stand-in command interpreter: its parser on a table of lines, and real runs of sonvire-cmd in folders
// whose names hold blanks, "&", "%" and Chinese.
#include "platform/cmdscript.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextCodec>
#include <QtTest>

using namespace platform::cmdscript;

namespace {

const QString interpreterPath = QStringLiteral(SONVIRE_BIN_DIR "/sonvire-cmd");
// Every character that the update script must carry through: blank, "&", "%" (also doubled), Chinese.
const QString awkwardName = QStringLiteral("程序 a&b %PATH% 5%% 文件夹");

// One command as a line of the tables: quoted arguments in «», errors as error@LINE.
QString describe(const Command &command)
{
    if (!command.error.isEmpty())
        return QStringLiteral("error@%1").arg(command.line);
    if (command.name == QLatin1String("echo")) {
        return command.arguments.isEmpty() ? QStringLiteral("echo:") + command.text
                                           : QStringLiteral("echo ") + command.arguments.first().text;
    }
    QStringList parts{command.name};
    for (const Argument &argument : command.arguments)
        parts << (argument.quoted ? QStringLiteral("«%1»").arg(argument.text) : argument.text);
    return parts.join(QStringLiteral(" | "));
}

QStringList describeAll(const QVector<Command> &commands)
{
    QStringList lines;
    for (const Command &command : commands)
        lines << describe(command);
    return lines;
}

ParseContext testContext(Mode mode)
{
    ParseContext context;
    context.mode = mode;
    context.environment.insert(QStringLiteral("SONVIRE_TEST_VAR"), QStringLiteral("值 v"));
    context.parameters = QStringList{QStringLiteral("s.bat"), QStringLiteral("one"), QStringLiteral("two")};
    return context;
}

// The path as the update script writes it: native separators, every "%" doubled.
QString scriptPath(const QString &path)
{
    return QDir::toNativeSeparators(path).replace(QLatin1Char('%'), QLatin1String("%%"));
}

void writeScript(const QString &path, const QStringList &lines)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    file.write(platform::files::scriptCodec()->fromUnicode(lines.join(QLatin1String("\r\n"))));
}

void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    file.write(content);
    file.close();
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

Run runInterpreter(const QStringList &arguments, const QString &workingDirectory)
{
    const support::ProcessResult result = support::runProcess(interpreterPath, arguments, workingDirectory);
    Run run;
    run.finished = result.started && !result.timedOut && !result.crashed;
    run.exitCode = result.exitCode;
    QTextCodec *codec = platform::files::scriptCodec();
    run.out = codec->toUnicode(result.out);
    run.err = codec->toUnicode(result.err);
    return run;
}

const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

} // namespace

class TestCmdInterpreter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFileInfo(interpreterPath).isExecutable(), qPrintable(interpreterPath)); }

    void parse_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("copy line of the update script")
            << QStringLiteral("xcopy \"C:\\a b&c%%d\\temp\" \"C:\\a b&c%%d\" /e/y") << false
            << QStringList{QStringLiteral("xcopy | «C:\\a b&c%d\\temp» | «C:\\a b&c%d» | /e/y")};
        QTest::newRow("start line with an empty title")
            << QStringLiteral("start \"\" \"/w d/main.exe\"") << false
            << QStringList{QStringLiteral("start | «» | «/w d/main.exe»")};
        QTest::newRow("doubled percent")
            << QStringLiteral("echo 100%%") << false << QStringList{QStringLiteral("echo:100%")};
        QTest::newRow("doubled percents are no variable")
            << QStringLiteral("echo %%SONVIRE_TEST_VAR%%") << false
            << QStringList{QStringLiteral("echo:%SONVIRE_TEST_VAR%")};
        QTest::newRow("variable, name case-blind")
            << QStringLiteral("echo [%SONVIRE_TEST_VAR%] [%sonvire_test_var%]") << false
            << QStringList{QStringLiteral("echo:[值 v] [值 v]")};
        QTest::newRow("unset variable removed") << QStringLiteral("echo [%SONVIRE_UNSET_VAR%]") << false
                                                << QStringList{QStringLiteral("echo:[]")};
        QTest::newRow("lone percent dropped")
            << QStringLiteral("echo 50% off") << false << QStringList{QStringLiteral("echo:50 off")};
        QTest::newRow("parameters") << QStringLiteral("echo %0 %1 %2 [%3] [%*]") << false
                                    << QStringList{QStringLiteral("echo:s.bat one two [] [one two]")};
        QTest::newRow("quotes group blanks and are removed")
            << QStringLiteral("del \"a b.txt\" c.txt a\" \"b") << false
            << QStringList{QStringLiteral("del | «a b.txt» | c.txt | «a b»")};
        QTest::newRow("blanks, tabs, @ and case")
            << QStringLiteral("  @DEL\tx  ") << false << QStringList{QStringLiteral("del | x")};
        QTest::newRow("switches after the name") << QStringLiteral("rmdir/S /Q temp") << false
                                                 << QStringList{QStringLiteral("rmdir | /S | /Q | temp")};
        QTest::newRow("ampersand separates")
            << QStringLiteral("echo a & del b") << false
            << QStringList{QStringLiteral("echo:a "), QStringLiteral("del | b")};
        QTest::newRow("ampersand inside quotes")
            << QStringLiteral("del \"a&b\"") << false << QStringList{QStringLiteral("del | «a&b»")};
        QTest::newRow("caret escapes outside quotes only")
            << QStringLiteral("echo a^&b \"c^&d\"") << false
            << QStringList{QStringLiteral("echo:a&b \"c^&d\"")};
        QTest::newRow("echo text verbatim") << QStringLiteral("echo  two  \"spaces\" ") << false
                                            << QStringList{QStringLiteral("echo: two  \"spaces\" ")};
        QTest::newRow("echo Chinese") << QStringLiteral("ECHO 更新完成，正在启动...") << false
                                      << QStringList{QStringLiteral("echo:更新完成，正在启动...")};
        QTest::newRow("echo forms") << QStringLiteral("echo.\necho\necho off\necho.off\necho   ") << false
                                    << QStringList{QStringLiteral("echo:"),
                                                   QStringLiteral("echo:ECHO is off."),
                                                   QStringLiteral("echo off"), QStringLiteral("echo:off"),
                                                   QStringLiteral("echo:ECHO is off.")};
        QTest::newRow("unknown command as written")
            << QStringLiteral("Frob \"x y\"") << false << QStringList{QStringLiteral("Frob | «x y»")};
        QTest::newRow("line ends, labels, remarks")
            << QStringLiteral("echo a\r\r\n\r\n:label\r\nrem x & del y\necho b\rc") << false
            << QStringList{QStringLiteral("echo:a"), QStringLiteral("echo:bc")};
        QTest::newRow("command line keeps what it cannot expand")
            << QStringLiteral("echo 100%% %SONVIRE_TEST_VAR% %SONVIRE_UNSET_VAR% 5%") << true
            << QStringList{QStringLiteral("echo:100%% 值 v %SONVIRE_UNSET_VAR% 5%")};
    }

    void parse()
    {
        QFETCH(QString, script);
        QFETCH(bool, commandLine);
        QFETCH(QStringList, expected);
        const auto commands = platform::cmdscript::parse(
            script, testContext(commandLine ? Mode::CommandLine : Mode::BatchFile));
        QCOMPARE(describeAll(commands), expected);
    }

    // A line the interpreter cannot run exactly as cmd would is rejected whole, and the next line still runs.
    void parseRejects_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("redirection") << QStringLiteral("echo a > f & del x");
        QTest::newRow("input redirection") << QStringLiteral("del x < f");
        QTest::newRow("pipe") << QStringLiteral("del x | more");
        QTest::newRow("and") << QStringLiteral("del a && del b");
        QTest::newRow("or") << QStringLiteral("del a || del b");
        QTest::newRow("block") << QStringLiteral("(del a)");
        QTest::newRow("block after ampersand") << QStringLiteral("del a & (del b)");
        QTest::newRow("continuation") << QStringLiteral("del a ^");
        QTest::newRow("ampersand without command") << QStringLiteral("del a &");
        QTest::newRow("parameter modifier") << QStringLiteral("start \"\" \"%~dp0main.exe\"");
        QTest::newRow("variable modifier") << QStringLiteral("del %SONVIRE_TEST_VAR:v=w%");
    }

    void parseRejects()
    {
        QFETCH(QString, line);
        const auto commands = platform::cmdscript::parse(QStringLiteral("echo first\r\n") + line +
                                                             QStringLiteral("\r\necho last"),
                                                         testContext(Mode::BatchFile));
        QCOMPARE(describeAll(commands), (QStringList{QStringLiteral("echo:first"), QStringLiteral("error@2"),
                                                     QStringLiteral("echo:last")}));
        QVERIFY2(commands[1].error.contains(line), qPrintable(commands[1].error));
    }

    void runsScriptCommands()
    {
        const support::TempFolder root;
        const QString wd = root.filePath(awkwardName);
        writeFile(wd + QStringLiteral("/a b.txt"), "x");
        writeFile(wd + QStringLiteral("/sub dir/x/y.txt"), "y");
        writeFile(wd + QStringLiteral("/keep/z.txt"), "z");
        writeScript(wd + QStringLiteral("/s.bat"),
                    {QStringLiteral("echo 正在更新至最新版本..."), QStringLiteral("frobnicate x"),
                     QStringLiteral("echo after & echo 100%%"), QStringLiteral("del missing.txt"),
                     QStringLiteral("del \".\\a b.txt\""), QStringLiteral("rmdir /S /Q \"sub dir\""),
                     QStringLiteral("rmdir /S keep"), QStringLiteral("exit 3"),
                     QStringLiteral("echo not reached")});

        const Run run = runInterpreter({QStringLiteral("s.bat")}, wd);
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(run.out, QStringLiteral("正在更新至最新版本...\nafter \n100%\n"));
        QVERIFY2(run.err.contains(QStringLiteral("'frobnicate' is not recognized")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("Could Not Find ") + wd + QStringLiteral("/missing.txt")),
                 qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(wd + QStringLiteral("/a b.txt")));
        QVERIFY(!QFileInfo::exists(wd + QStringLiteral("/sub dir")));
        // Without /q cmd would ask first; a detached script cannot answer, so nothing is removed.
        QVERIFY(QFileInfo::exists(wd + QStringLiteral("/keep/z.txt")));
    }

    void commandLineSplitsAtAmpersand()
    {
        const support::TempFolder root;
        const Run run =
            runInterpreter({QStringLiteral("/c"), QStringLiteral("echo a & echo %%b")}, root.path());
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("a \n%%b\n"));
    }

    // A program that is running is replaced by write-then-rename; writing into it fails ("text file busy").
    void xcopyReplacesRunningExecutable()
    {
        const QString sleepProgram = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        if (sleepProgram.isEmpty())
            SUPPORT_SKIP("no sleep program to run");
        const support::TempFolder root;
        const QString wd = root.filePath(awkwardName);
        const QString running = wd + QStringLiteral("/bin/tool");
        writeFile(running, readFile(sleepProgram), executable);
        writeFile(wd + QStringLiteral("/temp/bin/tool"), "#!/bin/sh\necho new tool\n", executable);

        QProcess tool;
        tool.start(running, {QStringLiteral("120")});
        QVERIFY2(tool.waitForStarted(), qPrintable(tool.errorString()));
        writeScript(wd + QStringLiteral("/copy.bat"),
                    {QStringLiteral("xcopy \"%1\" \"%2\" /e/y")
                         .arg(scriptPath(wd + QStringLiteral("/temp")), scriptPath(wd))});
        const Run run = runInterpreter({QStringLiteral("copy.bat")}, wd);
        tool.kill();
        tool.waitForFinished();
        QVERIFY2(run.finished, qPrintable(run.err));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(readFile(running), QByteArray("#!/bin/sh\necho new tool\n"));
        QVERIFY(QFileInfo(running).permissions() & QFile::ExeOwner);
    }

    void updateScript_data()
    {
        QTest::addColumn<bool>("throughPlatformLayer");
        QTest::newRow("sonvire-cmd /c start update.bat") << false;
        QTest::newRow("runCommandInterpreter") << true;
    }

    // The whole self-update hand-over, with the real script and its two 3-second waits.
    void updateScript()
    {
        QFETCH(bool, throughPlatformLayer);
        const support::TempFolder root;
        const QString wd = root.filePath(awkwardName);
        const QString marker = root.filePath(QStringLiteral("started.txt"));

        writeFile(wd + QStringLiteral("/main.exe"), "old program", executable);
        writeFile(wd + QStringLiteral("/readme.txt"), "old readme", plain);
        writeFile(wd + QStringLiteral("/config.ini"), "[settings]", plain);
        // The new program says where it was started from.
        writeFile(wd + QStringLiteral("/temp/main.exe"),
                  QStringLiteral("#!/bin/sh\npwd -P > '%1.part' && mv '%1.part' '%1'\n").arg(marker).toUtf8(),
                  executable);
        writeFile(wd + QStringLiteral("/temp/readme.txt"), "new readme", plain);
        writeFile(wd + QStringLiteral("/temp/tools/run.sh"), "#!/bin/sh\n", executable);
        writeFile(wd + QStringLiteral("/temp/tools/data.txt"), "data", plain);
        QVERIFY(QDir().mkpath(wd + QStringLiteral("/temp/plugins/empty")));

        const QString native = scriptPath(wd);
        const QString sep = QDir::toNativeSeparators(QStringLiteral("/"));
        writeScript(wd + QStringLiteral("/update.bat"),
                    {QStringLiteral("echo 正在更新至最新版本..."), QStringLiteral("timeout /t 3 /nobreak"),
                     QStringLiteral("del main.exe"),
                     QStringLiteral("xcopy \"%1%2temp\" \"%1\" /e/y").arg(native, sep),
                     QStringLiteral("echo 更新完成，正在启动..."), QStringLiteral("timeout /t 3 /nobreak"),
                     QStringLiteral("rmdir /S /Q temp"),
                     QStringLiteral("start \"\" \"%1%2main.exe\"").arg(native, sep), QStringLiteral("exit")});

        if (throughPlatformLayer) {
            // This test is no program folder: the interpreter is found on PATH.
            const QByteArray path = qgetenv("PATH");
            qputenv("PATH", QByteArray(SONVIRE_BIN_DIR ":") + path);
            const bool started =
                platform::process::runCommandInterpreter(QStringLiteral("start update.bat"), wd);
            qputenv("PATH", path);
            QVERIFY(started);
        } else {
            const Run run = runInterpreter({QStringLiteral("/c"), QStringLiteral("start update.bat")}, wd);
            QVERIFY2(run.finished, qPrintable(run.err));
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            // The starter has ended six seconds before the script is through.
            QVERIFY(!QFileInfo::exists(marker));
        }

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 90000);
        QCOMPARE(QString::fromUtf8(readFile(marker)).trimmed(), QFileInfo(wd).canonicalFilePath());
        QVERIFY(readFile(wd + QStringLiteral("/main.exe")).startsWith("#!/bin/sh"));
        QCOMPARE(readFile(wd + QStringLiteral("/readme.txt")), QByteArray("new readme"));
        QCOMPARE(readFile(wd + QStringLiteral("/config.ini")), QByteArray("[settings]"));
        QVERIFY(QFileInfo(wd + QStringLiteral("/plugins/empty")).isDir());
        QVERIFY(QFileInfo(wd + QStringLiteral("/tools/run.sh")).permissions() & QFile::ExeOwner);
        QVERIFY(!(QFileInfo(wd + QStringLiteral("/tools/data.txt")).permissions() & QFile::ExeOwner));
        QVERIFY(!QFileInfo::exists(wd + QStringLiteral("/temp")));
        QVERIFY(QFileInfo::exists(wd + QStringLiteral("/update.bat")));
    }

    void runCommandInterpreterWithoutInterpreter()
    {
        const support::TempFolder root;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", root.path().toUtf8());
        const bool started =
            platform::process::runCommandInterpreter(QStringLiteral("start update.bat"), root.path());
        qputenv("PATH", path);
        QVERIFY(!started);
    }
};

QTEST_GUILESS_MAIN(TestCmdInterpreter)
#include "test_cmd_interpreter.moc"
