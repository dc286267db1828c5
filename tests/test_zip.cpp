// The ZIP reader: where members land, what is never created, which archives are refused.
#include "platform/files.h"
#include "platform/zip.h"
#include "support/support.h"
#include "test_update_package.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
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

// The program folder that the tool archives are made of: a program, a binary file, a Chinese name, an empty
// folder.
const QString kProgram = QStringLiteral("main.exe");
const QString kBlob = QStringLiteral("data/blob.bin");
const QString kChinese = QStringLiteral("资料/说明.txt");

QByteArray blob()
{
    return testpkg::noise(20000, 5);
}

bool writeSourceTree(const support::TempFolder &root, const QString &at)
{
    const QString program = at + QLatin1Char('/') + kProgram;
    return root.write(program, "#!/bin/sh\necho new\n") &&
           QFile::setPermissions(root.filePath(program), QFile::permissions(root.filePath(program)) |
                                                             QFileDevice::ExeOwner | QFileDevice::ExeUser) &&
           root.write(at + QLatin1Char('/') + kBlob, blob()) &&
           root.write(at + QLatin1Char('/') + kChinese, QByteArray("新版本")) &&
           QDir().mkpath(root.filePath(at + QStringLiteral("/empty")));
}

// CRC-32 of the ZIP format (the polynomial 0xEDB88320, reflected).
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// An archive as Windows' "compressed folder" writes one: deflated members, each local header with the
// data-descriptor flag and zero CRC and sizes, followed by a data descriptor with its signature; "made by"
// MS-DOS with DOS attributes (0x20 archive, 0x10 folder); folders as entries of their own; names in the
// console's code page without the UTF-8 flag.
QByteArray compressedFolder(const QList<QPair<QString, QByteArray>> &members)
{
    QByteArray out;
    QByteArray central;
    auto u16 = [](QByteArray &to, quint32 v) { to.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto u32 = [&u16](QByteArray &to, quint32 v) { u16(to, v & 0xffff), u16(to, v >> 16); };
    const quint32 dosTime = (12u << 11) | (30u << 5), dosDate = ((2026u - 1980u) << 9) | (12u << 5) | 24u;
    for (const auto &[name, data] : members) {
        const bool folder = name.endsWith(QLatin1Char('/'));
        const QByteArray stored = platform::files::toConsoleCodePageLossy(name);
        // qCompress: a 4-byte length and a zlib stream, whose 2-byte header and 4-byte check go.
        const QByteArray deflated = folder ? QByteArray() : qCompress(data, 9).mid(6).chopped(4);
        const quint32 method = folder ? 0 : 8;
        const quint32 offset = quint32(out.size());
        u32(out, 0x04034b50);
        u16(out, 20), u16(out, 0x0008), u16(out, method), u16(out, dosTime), u16(out, dosDate);
        u32(out, 0), u32(out, 0), u32(out, 0);
        u16(out, quint32(stored.size())), u16(out, 0);
        out += stored + deflated;
        u32(out, 0x08074b50), u32(out, crc32(data)), u32(out, quint32(deflated.size())),
            u32(out, quint32(data.size()));

        u32(central, 0x02014b50);
        u16(central, 20), u16(central, 20), u16(central, 0x0008), u16(central, method);
        u16(central, dosTime), u16(central, dosDate);
        u32(central, crc32(data)), u32(central, quint32(deflated.size())), u32(central, quint32(data.size()));
        u16(central, quint32(stored.size())), u16(central, 0), u16(central, 0), u16(central, 0),
            u16(central, 0);
        u32(central, folder ? 0x10 : 0x20), u32(central, offset);
        central += stored;
    }
    const quint32 centralOffset = quint32(out.size());
    out += central;
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, quint32(members.size())),
        u16(out, quint32(members.size())), u32(out, quint32(central.size())), u32(out, centralOffset),
        u16(out, 0);
    return out;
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
    void checksumChecked();
    void toolArchives_data();
    void toolArchives();
    void toolArchiveLinks_data();
    void toolArchiveLinks();
    void windowsCompressedFolder();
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

    // Windows' name rules: members that Windows would write onto another member or a device, or under a name
    // it does not keep (the long-path form writes those literally, where nothing else can open them), and a
    // member named like the installer's own file beside the package.
    const auto named = [](const QString &first, const QString &second) {
        return testpkg::buildZip({{first, "a"}, {"x.txt", "b"}, {second, "c"}});
    };
    QTest::newRow("one file on Windows: trailing dot")
        << named("main.exe", "main.exe.") << twoGiB
        << "two members that Windows takes for one file: \"main.exe\" and \"main.exe.\"";
    QTest::newRow("one file on Windows: trailing blank")
        << named("main.exe", "main.exe ") << twoGiB
        << "two members that Windows takes for one file: \"main.exe\" and \"main.exe \"";
    QTest::newRow("one file on Windows: folder with a trailing dot")
        << named("lib/a.dll", "Lib./A.dll") << twoGiB
        << "two members that Windows takes for one file: \"lib/a.dll\" and \"Lib./A.dll\"";
    QTest::newRow("device") << named("main.exe", "CON.dll") << twoGiB
                            << "member \"CON.dll\" is a device on Windows";
    QTest::newRow("device, lower case, two extensions")
        << named("main.exe", "nul.txt") << twoGiB << "member \"nul.txt\" is a device on Windows";
    QTest::newRow("device folder") << named("main.exe", "plugins/com1/x.dll") << twoGiB
                                   << "member \"plugins/com1/x.dll\" is a device on Windows";
    QTest::newRow("trailing dot alone") << named("main.exe", "readme.") << twoGiB
                                        << "member \"readme.\" has a name that Windows does not keep";
    QTest::newRow("folder with a trailing blank")
        << named("main.exe", "docs /a.txt") << twoGiB
        << "member \"docs /a.txt\" has a name that Windows does not keep";
    QTest::newRow("short name") << named("checkupdate.exe", "CHECKU~1.EXE") << twoGiB
                                << "member \"CHECKU~1.EXE\" has the form of a Windows short name";
    QTest::newRow("short name of a folder")
        << named("main.exe", "PLUGIN~1/x.dll") << twoGiB
        << "member \"PLUGIN~1/x.dll\" has the form of a Windows short name";
    QTest::newRow("stream") << named("main.exe", "a.txt:hidden") << twoGiB
                            << "member \"a.txt:hidden\" has a name that Windows does not keep";
    QTest::newRow("the installer's record") << named("main.exe", "Sonvire-Update-Files.txt") << twoGiB
                                            << "member \"Sonvire-Update-Files.txt\" has the name of";
    QTest::newRow("the installer's record with a trailing dot")
        << named("main.exe", "sonvire-update-files.txt.") << twoGiB
        << "member \"sonvire-update-files.txt.\" has the name of";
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
    const QStringList refusedNames = {QStringLiteral("sonvire-update-files.txt")};
    const platform::zip::Listing listing =
        platform::zip::listMembers(root.filePath("pkg.zip"), limits, {}, refusedNames);
    const platform::zip::ExtractResult result =
        platform::zip::extractAll(root.filePath("pkg.zip"), root.filePath("out"), limits, {}, refusedNames);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QCOMPARE(result.filesWritten, 0);
    QCOMPARE(bytesBelow(root.filePath("out")), 0);
    // What the central directory tells refuses the archive before anything is written, not even a folder,
    // and the listing finds it too; a lying size shows only while inflating.
    if (!listing.ok) {
        QCOMPARE(listing.error, result.error);
        QCOMPARE(tree(root.filePath("out")), QStringList{});
    }
}

// Each member's data is checked against its CRC-32 as it is read: a changed byte of a stored member stops
// the unpacking there.
void TestZip::checksumChecked()
{
    QByteArray archive = testpkg::buildZip(
        {{"a.txt", QByteArray(4000, 'a'), testpkg::regularFile, false, true}, {"b.txt", "b"}});
    archive[archive.indexOf(QByteArray(100, 'a')) + 50] = 'b';
    support::TempFolder root;
    QVERIFY(root.write("pkg.zip", archive));
    QVERIFY(QDir(root.path()).mkdir("out"));
    const platform::zip::ExtractResult result =
        platform::zip::extractAll(root.filePath("pkg.zip"), root.filePath("out"));
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains("CRC error"), qPrintable(result.error));
    QCOMPARE(result.filesWritten, 0);
    QVERIFY(!root.exists("out/b.txt"));
}

void TestZip::toolArchives_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("top"); // the folder of the archive that holds the tree
    QTest::newRow("Info-ZIP's zip") << "zip" << QString();
    QTest::newRow("Info-ZIP's zip, streamed") << "zip-stream" << QString();
    QTest::newRow("bsdtar") << "bsdtar" << QString();
    QTest::newRow("7-Zip") << "7z" << QString();
    QTest::newRow("Python's zipfile") << "python3" << QString();
    QTest::newRow("cpack") << "cpack" << QStringLiteral("pkg");
}

// Archives made by the tools that publishers use unpack whole, under the same rules as every archive.
void TestZip::toolArchives()
{
    QFETCH(QString, tool);
    QFETCH(QString, top);
#ifdef Q_OS_WIN
    SUPPORT_SKIP("the archiving tools run on the build machine");
#endif
    const QString program = QStandardPaths::findExecutable(tool == "zip-stream" ? "zip" : tool);
    if (program.isEmpty())
        SUPPORT_SKIP("the tool is not installed (scripts/setup.sh installs it)");

    support::TempFolder root;
    QVERIFY(writeSourceTree(root, "src/payload"));
    const QString source = root.filePath("src/payload");
    const QString archive = root.filePath("pkg.zip");
    const QStringList names = {kProgram, "data", "资料", "empty"};
    support::ProcessResult made;
    if (tool == "zip") {
        made = support::runProcess(program, {"-qr", archive, "."}, source);
    } else if (tool == "zip-stream") {
        // Read from a pipe, so zip can not seek back: every member gets a data descriptor.
        made = support::runProcess("/bin/sh", {"-c", "zip -qr - . | cat > \"$0\"", archive}, source);
    } else if (tool == "bsdtar") {
        made = support::runProcess(program, QStringList{"--format", "zip", "-cf", archive} + names, source);
    } else if (tool == "7z") {
        made = support::runProcess(program, QStringList{"a", "-tzip", archive} + names, source);
    } else if (tool == "python3") {
        made = support::runProcess(program,
                                   {"-c",
                                    "import os, sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                    "    for folder, dirs, files in os.walk('.'):\n"
                                    "        for name in dirs + files:\n"
                                    "            z.write(os.path.join(folder, name))\n",
                                    archive},
                                   source);
    } else if (tool == "cpack") {
        QVERIFY(root.write("src/CMakeLists.txt",
                           "cmake_minimum_required(VERSION 3.16)\n"
                           "project(pkg VERSION 1.0 LANGUAGES NONE)\n"
                           "install(DIRECTORY payload/ DESTINATION . USE_SOURCE_PERMISSIONS)\n"
                           "set(CPACK_GENERATOR ZIP)\n"
                           "set(CPACK_PACKAGE_FILE_NAME pkg)\n"
                           "include(CPack)\n"));
        const support::ProcessResult configured = support::runProcess(
            "cmake", {"-S", root.filePath("src"), "-B", root.filePath("build")}, root.path());
        QVERIFY2(configured.exitCode == 0, configured.err.constData());
        made = support::runProcess(program, {"-G", "ZIP"}, root.filePath("build"));
        QVERIFY(QFile::rename(root.filePath("build/pkg.zip"), archive));
    }
    QVERIFY2(made.started && made.exitCode == 0, (made.out + made.err).constData());

    QVERIFY(QDir(root.path()).mkdir("out"));
    const platform::zip::ExtractResult result = platform::zip::extractAll(archive, root.filePath("out"));
    QVERIFY2(result.ok, qPrintable(result.error));
    const QString out = root.filePath(top.isEmpty() ? "out" : "out/" + top);
    QCOMPARE(tree(out), QStringList({"data/", kBlob, "empty/", kProgram, "资料/", kChinese}));
    QCOMPARE(root.read(QDir(root.path()).relativeFilePath(out + "/" + kBlob)), blob());
    QCOMPARE(root.read(QDir(root.path()).relativeFilePath(out + "/" + kChinese)), QByteArray("新版本"));
    // Each of them stores the Unix mode.
    QVERIFY(QFileInfo(out + "/" + kProgram).permissions() & QFileDevice::ExeOwner);
}

void TestZip::toolArchiveLinks_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args"); // before the archive's path
    QTest::newRow("Info-ZIP's zip -y") << "zip" << QStringList{"-qry"};
    QTest::newRow("bsdtar") << "bsdtar" << QStringList{"--format", "zip", "-cf"};
    QTest::newRow("7-Zip -snl") << "7z" << QStringList{"a", "-tzip", "-snl"};
}

// A link that a tool stored as a link is never created, whatever it points at.
void TestZip::toolArchiveLinks()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
#ifdef Q_OS_WIN
    SUPPORT_SKIP("the archiving tools run on the build machine");
#endif
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        SUPPORT_SKIP("the tool is not installed (scripts/setup.sh installs it)");
    support::TempFolder root;
    QVERIFY(root.write("outside.txt", "keep"));
    QVERIFY(root.write("src/a.txt", "a"));
    QVERIFY(QFile::link("../outside.txt", root.filePath("src/link")));
    QVERIFY(QFile::link("..", root.filePath("src/up")));
    const QString archive = root.filePath("pkg.zip");
    const support::ProcessResult made = support::runProcess(
        program, args + QStringList{archive, "a.txt", "link", "up"}, root.filePath("src"));
    QVERIFY2(made.started && made.exitCode == 0, (made.out + made.err).constData());

    QVERIFY(QDir(root.path()).mkdir("out"));
    const platform::zip::ExtractResult result = platform::zip::extractAll(archive, root.filePath("out"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.filesWritten, 1);
    QStringList skipped = result.skipped;
    skipped.sort();
    QCOMPARE(skipped, QStringList({"link", "up"}));
    QCOMPARE(tree(root.filePath("out")), QStringList{"a.txt"});
    QCOMPARE(root.read("outside.txt"), QByteArray("keep"));
}

// What Windows' "compressed folder" writes, by hand: data descriptors, DOS attributes, names in the console's
// code page (936 on a Chinese Windows, which is how Windows reads them back).
void TestZip::windowsCompressedFolder()
{
    const QByteArray data = blob();
    const QByteArray archive = compressedFolder({{kProgram, "MZ new program"},
                                                 {"data/", {}},
                                                 {kBlob, data},
                                                 {"资料/", {}},
                                                 {kChinese, "新版本"},
                                                 {"empty/", {}}});
    if (platform::files::fromConsoleCodePage(platform::files::toConsoleCodePageLossy(kChinese)) != kChinese)
        SUPPORT_SKIP("the console's code page of this system has no Chinese");
    support::TempFolder root;
    QVERIFY(root.write("pkg.zip", archive));
    QVERIFY(QDir(root.path()).mkdir("out"));
    const platform::zip::ExtractResult result =
        platform::zip::extractAll(root.filePath("pkg.zip"), root.filePath("out"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.filesWritten, 3);
    QCOMPARE(tree(root.filePath("out")),
             QStringList({"data/", kBlob, "empty/", kProgram, "资料/", kChinese}));
    QCOMPARE(root.read("out/" + kProgram), QByteArray("MZ new program"));
    QCOMPARE(root.read("out/" + kBlob), data);
    QCOMPARE(root.read("out/" + kChinese), QByteArray("新版本"));
#ifndef Q_OS_WIN // where a name ending in ".exe" is what makes a file executable
    // A DOS-made member carries no execute bit to keep.
    QVERIFY(!(QFileInfo(root.filePath("out/" + kProgram)).permissions() & QFileDevice::ExeOwner));
#endif
}

QTEST_GUILESS_MAIN(TestZip)
#include "test_zip.moc"
