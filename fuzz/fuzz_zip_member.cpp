// The ZIP member path rule (platform::zip::safeRelativePath) and the unpacking (extractAll) of archives
// built from the input, or of the input's bytes as they are. Properties: a cleaned member path never leaves
// its folder, on Windows or elsewhere (no "..", no root, no drive, no backslash), cleaning twice changes
// nothing, and an ordinary path is kept as it is; unpacking writes nothing outside the target folder and no
// link anywhere, writes each member's exact bytes at its cleaned path, keeps the owner execute bit, and
// stays within the member and byte limits even when it fails.
#include "fuzz_support.h"
#include "platform/zip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <zip.h>

using platform::zip::safeRelativePath;

namespace {

QTemporaryDir *scratch = nullptr;

bool dotsAndBlanks(const QString &c)
{
    for (const QChar ch : c)
        if (ch != QLatin1Char('.') && ch != QLatin1Char(' '))
            return false;
    return true;
}

void checkRule(const QString &stored)
{
    const QString r = safeRelativePath(stored);
    FUZZ_CHECK(safeRelativePath(r) == r);
    FUZZ_CHECK(!r.contains(QLatin1Char('\\')));
    if (r.isEmpty())
        return;
    const QStringList parts = r.split(QLatin1Char('/'));
    for (const QString &p : parts)
        FUZZ_CHECK(!p.isEmpty() && !dotsAndBlanks(p));
    // No drive and no device prefix in front: on Windows "C:x" would leave the folder.
    FUZZ_CHECK(
        !(r.size() >= 2 && r.at(1) == QLatin1Char(':') && r.at(0).unicode() < 128 && r.at(0).isLetter()));
    // Joined below a folder, it stays below it (as a Windows path and as a POSIX one).
    for (const QString &root : {QStringLiteral("C:/work/temp"), QStringLiteral("/work/temp")}) {
        const QString joined = QDir::cleanPath(root + QLatin1Char('/') + r);
        FUZZ_CHECK(joined.startsWith(root + QLatin1Char('/')));
    }
    // A plain relative path of ordinary names is kept unchanged.
    static const QRegularExpression plain(
        QStringLiteral("^[A-Za-z0-9_\\-]+(/[A-Za-z0-9_\\-][A-Za-z0-9_.\\-]*)*$"));
    if (plain.match(stored).hasMatch())
        FUZZ_CHECK(r == stored);
}

struct Member
{
    QByteArray name;
    QByteArray content;
    bool folder = false;
    bool link = false;
    bool executable = false;
};

// Writes the members as an archive with libzip; false when libzip refuses the set (a duplicate name).
bool buildArchive(const QString &path, const QList<Member> &members, bool deflate)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    for (const Member &m : members) {
        zip_int64_t index;
        if (m.folder) {
            index = zip_dir_add(z, m.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // `members` outlives zip_close, which reads the data.
            zip_source_t *src =
                zip_source_buffer(z, m.content.constData(), zip_uint64_t(m.content.size()), 0);
            index = src ? zip_file_add(z, m.name.constData(), src, ZIP_FL_ENC_UTF_8) : -1;
            if (index < 0 && src)
                zip_source_free(src);
        }
        if (index < 0) {
            zip_discard(z);
            return false;
        }
        zip_uint32_t mode = m.folder ? 0040755 : m.link ? 0120777 : (m.executable ? 0100755 : 0100644);
        zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16);
        zip_set_file_compression(z, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    return zip_close(z) == 0;
}

// Every path below `dir` (files, folders, links), relative, "/" separated.
QStringList tree(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    return out;
}

void checkUnpacking(const QString &archive, const QList<Member> *members, const platform::zip::Limits &limits)
{
    const QString base = scratch->path();
    const QString target = base + QStringLiteral("/target");
    QDir(target).removeRecursively();
    QDir().mkpath(target);

    const platform::zip::ExtractResult result = platform::zip::extractAll(archive, target, limits);
    FUZZ_CHECK(result.ok == result.error.isEmpty());

    // Nothing beside the target folder and the archive; no link anywhere; within the limits.
    QStringList beside =
        QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    beside.removeOne(QStringLiteral("package.zip")); // libzip writes no file for an archive without members
    FUZZ_CHECK(beside == QStringList({QStringLiteral("target")}));
    const QStringList written = tree(target);
    qint64 bytes = 0;
    int files = 0;
    for (const QString &rel : written) {
        const QFileInfo info(target + QLatin1Char('/') + rel);
        FUZZ_CHECK(!info.isSymLink());
        if (info.isFile()) {
            bytes += info.size();
            ++files;
        }
    }
    FUZZ_CHECK(bytes <= limits.maxUnpackedBytes);
    FUZZ_CHECK(files <= limits.maxMembers);
    if (!members)
        return;
    if (members->size() > limits.maxMembers) {
        FUZZ_CHECK(!result.ok && written.isEmpty()); // refused before anything is written
        return;
    }
    if (!result.ok)
        return;
    for (const Member &m : *members) {
        const QString rel = safeRelativePath(QString::fromUtf8(m.name));
        // A name ending with a separator is a folder, whatever its mode says.
        if (rel.isEmpty() || m.folder || m.name.endsWith('/') || m.name.endsWith('\\'))
            continue;
        const QFileInfo info(target + QLatin1Char('/') + rel);
        if (m.link) {
            FUZZ_CHECK(!info.exists() || !info.isSymLink());
            continue;
        }
        QFile f(info.filePath());
        FUZZ_CHECK(f.open(QIODevice::ReadOnly));
        FUZZ_CHECK(f.readAll() == m.content);
        if (m.executable)
            FUZZ_CHECK(info.permissions() & QFileDevice::ExeOwner);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLogging();
    // On a memory file system when there is one: every input writes files.
    scratch = QDir(QStringLiteral("/dev/shm")).exists()
                  ? new QTemporaryDir(QStringLiteral("/dev/shm/sonvire-fuzz-XXXXXX"))
                  : new QTemporaryDir;
    if (!scratch->isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t control = in.byte();
    const QString archive = scratch->path() + QStringLiteral("/package.zip");
    platform::zip::Limits limits;
    limits.maxMembers = 8;
    limits.maxUnpackedBytes = 4096;

    switch (control % 3) {
    case 0: // the rule alone, on any name
        checkRule(QString::fromUtf8(in.rest()));
        return 0;
    case 1: { // an archive of members taken from the input
        QList<Member> members;
        while (!in.empty() && members.size() < 10) {
            Member m;
            const uint8_t kind = in.byte();
            m.name = in.piece(64);
            m.content = in.piece(200);
            if (kind & 0x10)
                m.content = m.content.repeated(1 + (kind & 0x0F) * 4); // may pass the byte limit
            m.folder = (kind & 0xC0) == 0x40;
            m.link = (kind & 0xC0) == 0x80;
            m.executable = kind & 0x20;
            if (m.name.isEmpty() || m.name.contains('\0'))
                continue;
            checkRule(QString::fromUtf8(m.name));
            members.append(m);
        }
        if (!buildArchive(archive, members, control & 0x80))
            return 0;
        // A flipped byte of the archive: a damaged package must fail as a whole or unpack what it says.
        if (control & 0x40) {
            QFile f(archive);
            if (f.open(QIODevice::ReadWrite) && f.size() > 0) {
                const qint64 at = qint64(control) * 7919 % f.size();
                f.seek(at);
                char c = 0;
                f.getChar(&c);
                f.seek(at);
                f.putChar(char(c ^ 0x5A));
            }
            checkUnpacking(archive, nullptr, limits);
            return 0;
        }
        checkUnpacking(archive, &members, limits);
        return 0;
    }
    default: { // the input's bytes as the archive
        QFile f(archive);
        const QByteArray bytes = in.rest();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::abort();
        f.close();
        checkUnpacking(archive, nullptr, limits);
        return 0;
    }
    }
}
