// The ZIP reader: where members land, what is never created, which archives are refused.
#include "platform/zip.h"
#include "support/support.h"
#include "test_update_package.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QtTest>

using testpkg::Member;

namespace {

// Every entry below `root` (links not followed), relative, "/" between components; links get a "@" suffix.
QStringList tree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString name = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            name += QLatin1Char('@');
        else if (info.isDir())
            name += QLatin1Char('/');
        out.append(name);
    }
    out.sort();
    return out;
}

qint64 bytesBelow(const QString &root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Sets the uncompressed size of the first member to `size` in its local header and in the central directory.
QByteArray withDeclaredSize(QByteArray archive, quint32 size)
{
    auto put = [&archive](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            archive[at + i] = char((value >> (8 * i)) & 0xff);
    };
    const int local = archive.indexOf(QByteArray("PK\x03\x04", 4));
    const int central = archive.indexOf(QByteArray("PK\x01\x02", 4));
    if (local < 0 || central < 0)
        return {};
    put(local + 22, size);
    put(central + 24, size);
    return archive;
}

} // namespace

class TestZip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameRule_data();
    void nameRule();
    void hostileMembersStayInside();
    void executeBitKept();
    void existingFilesReplacedNotWrittenThrough();
    void reservedTopLevelName_data();
    void reservedTopLevelName();
    void refused_data();
    void refused();
};

void TestZip::nameRule_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("relative");

    QTest::newRow("plain") << "bin/main.exe"
                           << "bin/main.exe";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "etc/passwd";
    QTest::newRow("parent steps") << "../../x.dll"
                                  << "x.dll";
    QTest::newRow("parent step inside") << "a/b/../../../c.txt"
                                        << "a/b/c.txt";
    QTest::newRow("current steps") << "./a/./b"
                                   << "a/b";
    QTest::newRow("backslashes") << "sub\\dir\\f.txt"
                                 << "sub/dir/f.txt";
    QTest::newRow("backslash parent steps") << "..\\..\\evil.exe"
                                            << "evil.exe";
    QTest::newRow("drive") << "C:\\Windows\\system32\\x.dll"
                           << "Windows/system32/x.dll";
    QTest::newRow("drive relative") << "C:x.dll"
                                    << "x.dll";
    QTest::newRow("device path") << "\\\\?\\D:\\x"
                                 << "x";
    QTest::newRow("question mark later kept") << "a/?/b"
                                              << "a/?/b";
    QTest::newRow("two drives") << "c:d:x"
                                << "x";
    QTest::newRow("drive, then a device mark") << "t:?/x"
                                               << "x";
    QTest::newRow("UNC") << "\\\\server\\share\\f"
                         << "server/share/f";
    QTest::newRow("colon later kept") << "a/C:b"
                                      << "a/C:b";
    QTest::newRow("dots and blanks") << "a/. ./.../ ../b"
                                     << "a/b";
    QTest::newRow("blank name kept") << "a/ b"
                                     << "a/ b";
    QTest::newRow("folder") << "dir/"
                            << "dir";
    QTest::newRow("only parent steps") << "../.."
                                       << "";
    QTest::newRow("only a drive") << "C:\\"
                                  << "";
    QTest::newRow("chinese") << "资料/说明.txt"
                             << "资料/说明.txt";
}

void TestZip::nameRule()
{
    QFETCH(QString, stored);
    QFETCH(QString, relative);
    QCOMPARE(platform::zip::safeRelativePath(stored), relative);
}

void TestZip::hostileMembersStayInside()
{
    support::TempFolder root;
    QVERIFY(QDir(root.path()).mkdir("temp"));
    const QString escapeName =
        QStringLiteral("sonvire-zip-escape-%1.txt").arg(QCoreApplication::applicationPid());
    const QString archive = root.filePath("pkg.zip");
    QVERIFY(testpkg::writeZip(archive, {
                                           {"/abs.txt", "1"},
                                           {"../up.txt", "2"},
                                           {"../../../../../../../../tmp/" + escapeName, "3"},
                                           {"C:\\Windows\\drive.txt", "4"},
                                           {"C:relative.txt", "5"},
                                           {"sub\\back\\slash.txt", "6"},
                                           {"\\\\server\\share\\unc.txt", "7"},
                                           {"link-out", "/etc/passwd", testpkg::symbolicLink},
                                           {"linkdir", "..", testpkg::symbolicLink},
                                           {"linkdir/through.txt", "8"},
                                           {"..", "9"},
                                       }));
    QFile::remove(QDir::tempPath() + "/" + escapeName);

    const platform::zip::ExtractResult result = platform::zip::extractAll(archive, root.filePath("temp"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.filesWritten, 8);
    QCOMPARE(result.skipped, QStringList({"link-out", "linkdir", ".."}));

    QCOMPARE(root.entries(), QStringList({"pkg.zip", "temp"}));
    QCOMPARE(tree(root.filePath("temp")),
             QStringList({"Windows/", "Windows/drive.txt", "abs.txt", "linkdir/", "linkdir/through.txt",
                          "relative.txt", "server/", "server/share/", "server/share/unc.txt", "sub/",
                          "sub/back/", "sub/back/slash.txt", "tmp/", "tmp/" + escapeName, "up.txt"}));
    QVERIFY(!QFile::exists(QDir::tempPath() + "/" + escapeName));
    QCOMPARE(root.read("temp/linkdir/through.txt"), QByteArray("8"));
}

void TestZip::executeBitKept()
{
    support::TempFolder root;
    const QString archive = root.filePath("pkg.zip");
    QVERIFY(testpkg::writeZip(archive, {
                                           {"main.exe", "#!/bin/sh\n", testpkg::executableFile},
                                           {"data.txt", "d", testpkg::regularFile},
                                           {"dos.txt", "d", 0},
                                       }));
    QVERIFY(QDir(root.path()).mkdir("out"));
    const platform::zip::ExtractResult result = platform::zip::extractAll(archive, root.filePath("out"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(QFileInfo(root.filePath("out/main.exe")).permissions() & QFileDevice::ExeOwner);
    QVERIFY(!(QFileInfo(root.filePath("out/data.txt")).permissions() & QFileDevice::ExeOwner));
    QVERIFY(!(QFileInfo(root.filePath("out/dos.txt")).permissions() & QFileDevice::ExeOwner));
}

void TestZip::existingFilesReplacedNotWrittenThrough()
{
    support::TempFolder root;
    QVERIFY(root.write("out/a.txt", "an older and longer text"));
    QVERIFY(root.write("outside.txt", "keep"));
    QVERIFY(QFile::link(root.filePath("outside.txt"), root.filePath("out/b.txt")));
    const QString archive = root.filePath("pkg.zip");
    QVERIFY(testpkg::writeZip(archive, {{"a.txt", "new"}, {"b.txt", "replaced"}}));

    const platform::zip::ExtractResult result = platform::zip::extractAll(archive, root.filePath("out"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(root.read("out/a.txt"), QByteArray("new"));
    QVERIFY(!QFileInfo(root.filePath("out/b.txt")).isSymLink());
    QCOMPARE(root.read("out/b.txt"), QByteArray("replaced"));
    QCOMPARE(root.read("outside.txt"), QByteArray("keep"));
}

void TestZip::reservedTopLevelName_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("skipped");
    QTest::newRow("the name") << "update.bat" << true;
    QTest::newRow("other case") << "UPDATE.Bat" << true;
    QTest::newRow("trailing dot and blank") << "update.bat. " << true;
    QTest::newRow("stream") << "update.bat::$DATA" << true;
    QTest::newRow("after the name rule") << "C:\\\\.\\update.bat" << true;
    QTest::newRow("folder of the name") << "Update.bat/x.txt" << true;
    QTest::newRow("in a subfolder") << "sub/update.bat" << false;
    QTest::newRow("longer name") << "update.bat.txt" << false;
    QTest::newRow("other name") << "update.cmd" << false;
}

// Members at or below a reserved name at the top are not written; everything else is.
void TestZip::reservedTopLevelName()
{
    QFETCH(QString, stored);
    QFETCH(bool, skipped);
    support::TempFolder root;
    QVERIFY(QDir(root.path()).mkdir("temp"));
    const QString archive = root.filePath("pkg.zip");
    QVERIFY(testpkg::writeZip(archive, {{stored, "member"}, {"main.exe", "program"}}));

    const platform::zip::ExtractResult result =
        platform::zip::extractAll(archive, root.filePath("temp"), {}, {QStringLiteral("update.bat")});
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.skipped, skipped ? QStringList{stored} : QStringList{});
    QCOMPARE(result.filesWritten, skipped ? 1 : 2);
    const QString written = platform::zip::safeRelativePath(stored);
    QCOMPARE(root.exists("temp/" + written), !skipped);
    QCOMPARE(root.read("temp/main.exe"), QByteArray("program"));
}

void TestZip::refused_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("error");

    const qint64 twoGiB = platform::zip::Limits().maxUnpackedBytes;

    QList<Member> many;
    for (int i = 0; i <= 10000; ++i)
        many.append({QStringLiteral("f%1").arg(i), {}, testpkg::regularFile, false, true});
    QTest::newRow("10001 members") << testpkg::buildZip(many) << twoGiB << "10001 members, more than 10000";
    QTest::newRow("same name, case ignored")
        << testpkg::buildZip({{"Main.exe", "a"}, {"x.txt", "b"}, {"main.EXE", "c"}}) << twoGiB
        << "two members";
    QTest::newRow("same name after the name rule")
        << testpkg::buildZip({{"bin/x.dll", "a"}, {"../bin\\X.dll", "b"}}) << twoGiB << "two members";
    QTest::newRow("declared size over the limit")
        << testpkg::buildZip({{"a", QByteArray(600, 'a')}, {"b", QByteArray(600, 'b')}}) << qint64(1000)
        << "more than 1000 bytes";
    const QByteArray lying = withDeclaredSize(
        testpkg::buildZip({{"big", QByteArray(5000, 'x'), testpkg::regularFile, false, true}}), 100);
    QTest::newRow("declared size lies") << lying << qint64(1000) << "more than 1000 bytes";
    QTest::newRow("not an archive") << QByteArray("this is no zip file at all") << twoGiB
                                    << "can not be read";
    const QByteArray whole = testpkg::buildZip({{"a.txt", QByteArray(4000, 'a')}, {"b.txt", "b"}});
    QTest::newRow("cut short") << whole.left(whole.size() / 2) << twoGiB << "can not be read";
}

void TestZip::refused()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, error);
    QVERIFY(!archive.isEmpty());

    support::TempFolder root;
    QVERIFY(root.write("pkg.zip", archive));
    QVERIFY(QDir(root.path()).mkdir("out"));
    platform::zip::Limits limits;
    limits.maxUnpackedBytes = maxBytes;
    const platform::zip::ExtractResult result =
        platform::zip::extractAll(root.filePath("pkg.zip"), root.filePath("out"), limits);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QCOMPARE(result.filesWritten, 0);
    QVERIFY(bytesBelow(root.filePath("out")) == 0);
}

QTEST_GUILESS_MAIN(TestZip)
#include "test_zip.moc"
