// The stand-in command interpreter: its parser on a table of lines, and real runs of sonvire-cmd in folders
// whose names hold blanks, "&", "%" and Chinese.
#include "cmdscript.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/support.h"
#include "update_script.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextCodec>
#include <QtTest>

using namespace cmdscript;

namespace {

const QString interpreterPath = QStringLiteral(SONVIRE_BIN_DIR "/sonvire-cmd");
// Every character that the update script must carry through: blank, "&", "%" (also doubled), Chinese.
const QString awkwardName = QStringLiteral("程序 a&b %PATH% 5%% 文件夹");

// One command as a line of the tables: quoted arguments in «», errors as error@LINE.
QString describe(const Command &command)
{
    if (!command.error.isEmpty())
        return QStringLiteral("error@%1").arg(command.line);
    if (command.name == QLatin1String(":"))
        return QStringLiteral(":") + command.text;
    if (command.name == QLatin1String("if")) {
        const Condition &c = *command.condition;
        return QStringLiteral("if %1%2 «%3» -> %4")
            .arg(c.negated ? QStringLiteral("not ") : QString(),
                 c.kind == Condition::ErrorLevel ? QStringLiteral("errorlevel") : QStringLiteral("exist"),
                 c.kind == Condition::ErrorLevel ? QString::number(c.level) : c.path,
                 describe(*command.guarded));
    }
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
    file.write(platform::files::toConsoleCodePageLossy(lines.join(QLatin1String("\r\n"))));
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

// The program's own update script for the working folder `wd`.
void writeUpdateScript(const QString &wd)
{
    const std::optional<QByteArray> script = update_script(QDir::toNativeSeparators(wd));
    QVERIFY(script.has_value());
    QFile file(wd + QStringLiteral("/update.bat"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(*script), qint64(script->size()));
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
    run.out = platform::files::fromConsoleCodePage(result.out);
    run.err = platform::files::fromConsoleCodePage(result.err);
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
            << QStringList{QStringLiteral("echo:a"), QStringLiteral(":label"), QStringLiteral("echo:bc")};
        QTest::newRow("label name ends at a blank")
            << QStringLiteral("  :Failed here & there") << false << QStringList{QStringLiteral(":Failed")};
        QTest::newRow("command line has no labels") << QStringLiteral(":label") << true << QStringList{};
        QTest::newRow("goto and pause")
            << QStringLiteral("goto failed\nGOTO :eof\npause") << false
            << QStringList{QStringLiteral("goto | failed"), QStringLiteral("goto | :eof"),
                           QStringLiteral("pause")};
        QTest::newRow("if errorlevel") << QStringLiteral("if errorlevel 1 goto failed") << false
                                       << QStringList{QStringLiteral("if errorlevel «1» -> goto | failed")};
        QTest::newRow("if not exist, quoted path")
            << QStringLiteral("IF NOT EXIST \"a b\\main.exe\" del main.exe") << false
            << QStringList{QStringLiteral("if not exist «a b\\main.exe» -> del | main.exe")};
        QTest::newRow("if inside if")
            << QStringLiteral("if exist a if not errorlevel 2 echo x") << false
            << QStringList{QStringLiteral("if exist «a» -> if not errorlevel «2» -> echo:x")};
        QTest::newRow("if after ampersand")
            << QStringLiteral("echo a & if exist b del c") << false
            << QStringList{QStringLiteral("echo:a "), QStringLiteral("if exist «b» -> del | c")};
        QTest::newRow("command line keeps what it cannot expand")
            << QStringLiteral("echo 100%% %SONVIRE_TEST_VAR% %SONVIRE_UNSET_VAR% 5%") << true
            << QStringList{QStringLiteral("echo:100%% 值 v %SONVIRE_UNSET_VAR% 5%")};
    }

    void parse()
    {
        QFETCH(QString, script);
        QFETCH(bool, commandLine);
        QFETCH(QStringList, expected);
        const auto commands =
            cmdscript::parse(script, testContext(commandLine ? Mode::CommandLine : Mode::BatchFile));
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
        // cmd would guard the rest of the line, or compare texts: neither is supported.
        QTest::newRow("ampersand after if") << QStringLiteral("if exist a del b & del c");
        QTest::newRow("if comparing texts") << QStringLiteral("if \"a\"==\"a\" del b");
        QTest::newRow("if /i") << QStringLiteral("if /i a==A del b");
        QTest::newRow("if defined") << QStringLiteral("if defined PATH del b");
        QTest::newRow("errorlevel not a number") << QStringLiteral("if errorlevel x del b");
        QTest::newRow("exist with a wildcard") << QStringLiteral("if exist *.txt del b");
        QTest::newRow("if without a command") << QStringLiteral("if not exist a");
        QTest::newRow("if with a block") << QStringLiteral("if exist a (del b)");
        QTest::newRow("if with else") << QStringLiteral("if exist a del b else del c");
    }

    void parseRejects()
    {
        QFETCH(QString, line);
        const auto commands =
            cmdscript::parse(QStringLiteral("echo first\r\n") + line + QStringLiteral("\r\necho last"),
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

    void controlFlow_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err"); // a part of the error output

        QTest::newRow("error level, forward and wrapping jumps, a missing label")
            << QStringList{QStringLiteral("xcopy missing x /e/y"), // status 4
                           QStringLiteral("echo after"),           // keeps it
                           QStringLiteral("if errorlevel 5 echo five"),
                           QStringLiteral("if errorlevel 4 echo four"),
                           QStringLiteral("if not errorlevel 4 echo below four"),
                           QStringLiteral("goto :Next"),
                           QStringLiteral("echo skipped"),
                           QStringLiteral(":loop"),
                           QStringLiteral("echo in loop"),
                           QStringLiteral("goto end"),
                           QStringLiteral(":next"),
                           QStringLiteral("if exist s.bat echo exists"),
                           QStringLiteral("if exist nothing.txt echo nothing"),
                           QStringLiteral("if not exist nothing.txt goto LOOP"),
                           QStringLiteral(":end"),
                           QStringLiteral("goto nowhere"),
                           QStringLiteral("echo not reached")}
            << QStringLiteral("after\nfour\nexists\nin loop\n") << 1
            << QStringLiteral("The system cannot find the batch label specified - nowhere");
        QTest::newRow("goto :eof keeps the error level")
            << QStringList{QStringLiteral("xcopy missing x /e/y"), QStringLiteral("goto :eof"),
                           QStringLiteral("echo not reached")}
            << QString() << 4 << QStringLiteral("File not found");
        QTest::newRow("pause reads to the end of the input")
            << QStringList{QStringLiteral("pause"), QStringLiteral("echo after")}
            << QStringLiteral("Press any key to continue . . . \nafter\n") << 0 << QString();
    }

    void controlFlow()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, out);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        const support::TempFolder root;
        writeScript(root.filePath(QStringLiteral("s.bat")), script);
        const Run run = runInterpreter({QStringLiteral("s.bat")}, root.path());
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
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

        writeUpdateScript(wd);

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

    // The update script run to its end: what it leaves when the copy succeeds, and when it fails.
    void updateScriptOutcomes_data()
    {
        QTest::addColumn<QString>("package"); // what the temp folder holds, and what stands in the way
        QTest::addColumn<bool>("copied");
        QTest::addColumn<QByteArray>("program"); // main.exe afterwards; empty: none

        const QByteArray oldProgram = "#!/bin/sh\n# old program\n";
        QTest::newRow("copied") << "whole" << true << QByteArray("#!/bin/sh\necho started");
        // The script deletes no program: without a new one the old one stays, and is started again.
        QTest::newRow("copied, the package has no main.exe") << "no program" << true << oldProgram;
        QTest::newRow("a file where the package has a folder") << "file in the way" << false << oldProgram;
        QTest::newRow("a folder where the package has a file") << "folder in the way" << false << oldProgram;
        QTest::newRow("nothing to copy") << "empty" << false << oldProgram;
    }

    void updateScriptOutcomes()
    {
        QFETCH(QString, package);
        QFETCH(bool, copied);
        QFETCH(QByteArray, program);
        const support::TempFolder root;
        const QString wd = root.filePath(awkwardName);
        const QString marker = root.filePath(QStringLiteral("started.txt"));
        writeFile(wd + QStringLiteral("/main.exe"), "#!/bin/sh\n# old program\n", executable);
        writeFile(wd + QStringLiteral("/readme.txt"), "old readme", plain);
        QVERIFY(QDir().mkpath(wd + QStringLiteral("/temp")));
        if (package != QLatin1String("empty")) {
            if (package != QLatin1String("no program"))
                writeFile(wd + QStringLiteral("/temp/main.exe"),
                          QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8(),
                          executable);
            writeFile(wd + QStringLiteral("/temp/readme.txt"), "new readme", plain);
            // Copied before main.exe, which sorts after it.
            writeFile(wd + QStringLiteral("/temp/lib/helper.so"), "helper", plain);
            writeFile(wd + QStringLiteral("/temp/data.bin"), "data", plain);
        }
        if (package == QLatin1String("file in the way"))
            writeFile(wd + QStringLiteral("/lib"), "a file named like the package's folder", plain);
        if (package == QLatin1String("folder in the way"))
            QVERIFY(QDir().mkpath(wd + QStringLiteral("/data.bin")));
        auto tempTree = [&wd] {
            QStringList entries;
            QDirIterator it(wd + QStringLiteral("/temp"), QDir::AllEntries | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                entries << it.next() + QLatin1Char(' ') + QString::fromUtf8(readFile(it.filePath()));
            entries.sort();
            return entries;
        };
        const QStringList before = tempTree();
        writeUpdateScript(wd);

        const Run run = runInterpreter({QStringLiteral("update.bat")}, wd);
        QVERIFY2(run.finished, qPrintable(run.err));
        const QString failure =
            QStringLiteral("更新失败 (update failed), 新版本的文件在 (the new files are in) \"%1\"\n")
                .arg(QDir::toNativeSeparators(wd + QStringLiteral("/temp")));
        QCOMPARE(run.out.contains(failure), !copied);
        QVERIFY2(run.out.contains(QStringLiteral("更新完成，正在启动...")) == copied, qPrintable(run.out));
        QCOMPARE(QFileInfo::exists(wd + QStringLiteral("/main.exe")), !program.isEmpty());
        QVERIFY(readFile(wd + QStringLiteral("/main.exe")).startsWith(program));
        QCOMPARE(QFileInfo::exists(wd + QStringLiteral("/temp")), !copied);
        if (copied) {
            QCOMPARE(readFile(wd + QStringLiteral("/readme.txt")), QByteArray("new readme"));
            QCOMPARE(readFile(wd + QStringLiteral("/lib/helper.so")), QByteArray("helper"));
            // The program in the folder starts: the new one, or the old one the package did not replace.
            QCOMPARE(run.exitCode, 0);
            if (package == QLatin1String("whole"))
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
        } else {
            // Every new file is still in the temp folder, the script ended at the failure, nothing started.
            QCOMPARE(tempTree(), before);
            QCOMPARE(run.exitCode, 1);
            QVERIFY(run.out.endsWith(QStringLiteral("Press any key to continue . . . \n")));
            QVERIFY(!QFileInfo::exists(marker));
        }
    }

    // The same script as a Western Windows writes it (backslashes, its console's code page) run by Wine's
    // cmd.exe, a real cmd. Wine's xcopy reports a copy that fails on a file in the way as a success, so here
    // the failing copy is one whose temp folder is missing, which it does report.
    void updateScriptUnderWine_data()
    {
        QTest::addColumn<QString>("package");
        QTest::newRow("copied") << "whole";
        QTest::newRow("copied, the package has no main.exe") << "no program";
        QTest::newRow("copy fails") << "missing";
    }

    void updateScriptUnderWine()
    {
        QFETCH(QString, package);
        const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
        if (wine.isEmpty())
            SUPPORT_SKIP("Wine is not installed");
        // Under C.UTF-8 Wine's console (OEM) code page is 437 and its ANSI one 1252: "é" is 0x82 in the first
        // (as in 850, which Qt has), 0xE9 in the second.
        const QMap<QString, QString> env = {
            {QStringLiteral("WINEPREFIX"),
             QDir::cleanPath(QStringLiteral(SONVIRE_BIN_DIR "/../wine-cmd-prefix"))},
            {QStringLiteral("WINEDEBUG"), QStringLiteral("-all")},
            {QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=")},
            {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
            {QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")}};
        // Each row in a Wine of its own: the program an earlier row started may still hold its console.
        const QString wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
        if (!wineserver.isEmpty())
            support::runProcess(wineserver, {QStringLiteral("-w")}, {}, env);
        const support::TempFolder root;
        const support::ProcessResult prefix = support::runProcess(
            wine, {QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("exit 0")}, root.path(), env);
        QVERIFY2(
            prefix.started && prefix.exitCode == 0,
            qPrintable(
                QStringLiteral("wine cmd in a fresh prefix: started %1, timed out %2, exit code %3: %4 %5")
                    .arg(prefix.started)
                    .arg(prefix.timedOut)
                    .arg(prefix.exitCode)
                    .arg(QString::fromLocal8Bit(prefix.out), QString::fromLocal8Bit(prefix.err))));
        // A real Windows program as the new main.exe, so that start has something to start.
        const QByteArray newProgram = readFile(env.value(QStringLiteral("WINEPREFIX")) +
                                               QStringLiteral("/drive_c/windows/system32/hostname.exe"));
        QVERIFY(newProgram.startsWith("MZ"));

        const QString wd = root.filePath(QStringLiteral("Sonvire José & 100%"));
        writeFile(wd + QStringLiteral("/main.exe"), "old program", plain);
        writeFile(wd + QStringLiteral("/readme.txt"), "old readme", plain);
        if (package != QLatin1String("missing")) {
            if (package == QLatin1String("whole"))
                writeFile(wd + QStringLiteral("/temp/main.exe"), newProgram, plain);
            writeFile(wd + QStringLiteral("/temp/readme.txt"), "new readme", plain);
            writeFile(wd + QStringLiteral("/temp/lib/helper.dll"), "helper", plain);
        }
        QTextCodec *codec = QTextCodec::codecForName("IBM 850");
        const ScriptSpelling western{
            QLatin1Char('\\'), [codec](const QString &t) { return codec->fromUnicode(t); },
            [codec](const QByteArray &b) { return codec->toUnicode(b); }, QStringLiteral("CP437")};
        const QString windowsPath =
            QStringLiteral("Z:") + QString(wd).replace(QLatin1Char('/'), QLatin1Char('\\'));
        const std::optional<QByteArray> script = update_script(windowsPath, western);
        QVERIFY(script.has_value() && script->contains("Jos\x82"));
        writeFile(wd + QStringLiteral("/update.bat"), *script, plain);

        const support::ProcessResult run = support::runProcess(
            wine, {QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("update.bat")}, wd, env);
        QVERIFY2(run.started && !run.timedOut, run.err.constData());
        const QByteArray output = run.out + run.err;
        if (package == QLatin1String("missing")) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(output.contains("(update failed)"), output.constData());
            QCOMPARE(readFile(wd + QStringLiteral("/main.exe")), QByteArray("old program"));
            QCOMPARE(readFile(wd + QStringLiteral("/readme.txt")), QByteArray("old readme"));
        } else {
            QVERIFY2(!output.contains("(update failed)"), output.constData());
            QCOMPARE(readFile(wd + QStringLiteral("/readme.txt")), QByteArray("new readme"));
            QCOMPARE(readFile(wd + QStringLiteral("/lib/helper.dll")), QByteArray("helper"));
            QVERIFY(!QFileInfo::exists(wd + QStringLiteral("/temp")));
            // The new program replaced the old one and was started (start's status is the script's); without
            // one, the old one stays.
            if (package == QLatin1String("whole")) {
                QCOMPARE(readFile(wd + QStringLiteral("/main.exe")), newProgram);
                QCOMPARE(run.exitCode, 0);
            } else {
                QCOMPARE(readFile(wd + QStringLiteral("/main.exe")), QByteArray("old program"));
            }
        }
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
