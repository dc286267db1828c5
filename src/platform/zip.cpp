#include "platform/zip.h"

#include "platform/files.h"
#include "platform/zip_os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVector>

#include <memory>
#include <optional>
#include <vector>
#include <zip.h>

namespace platform::zip {

namespace {

// File type bits of a Unix mode, as stored in the upper half of a member's external attributes.
constexpr zip_uint32_t typeMask = 0170000;
constexpr zip_uint32_t typeLink = 0120000;
constexpr zip_uint32_t typeFolder = 0040000;
constexpr zip_uint32_t ownerExecute = 0100;

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// "..", "...", ". ." and the like: on Windows such names are parent steps or collapse to nothing.
bool onlyDotsAndBlanks(const QString &component)
{
    for (const QChar c : component)
        if (c != QLatin1Char('.') && c != QLatin1Char(' '))
            return false;
    return true;
}

QString libzipError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

struct Member
{
    zip_uint64_t index = 0;
    QString stored;
    QString relative;
    bool folder = false;
    bool executable = false;
};

ExtractResult failed(ExtractResult result, const QString &error)
{
    result.ok = false;
    result.error = error;
    return result;
}

} // namespace

QString safeRelativePath(const QString &storedName)
{
    QString name = storedName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    for (QString component : name.split(QLatin1Char('/'))) {
        if (kept.isEmpty()) {
            // Before the first kept component: "C:" or "C:name", a drive (or a drive-relative path), and the
            // "?" of a Windows device path ("\\?\C:\..."), also when a drive stood before it.
            while (component.size() >= 2 && component.at(1) == QLatin1Char(':') &&
                   isAsciiLetter(component.at(0)))
                component.remove(0, 2);
            if (component == QLatin1String("?"))
                continue;
        }
        if (component.isEmpty() || onlyDotsAndBlanks(component))
            continue;
        kept.append(component);
    }
    return kept.join(QLatin1Char('/'));
}

bool isBelowTopLevelName(const QString &relative, const QStringList &names)
{
    QString first = relative.section(QLatin1Char('/'), 0, 0).section(QLatin1Char(':'), 0, 0);
    int end = first.size();
    while (end > 0 && (first.at(end - 1) == QLatin1Char('.') || first.at(end - 1) == QLatin1Char(' ')))
        --end;
    first.truncate(end);
    for (const QString &name : names)
        if (first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

namespace {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// A member's name as the tool that wrote it meant it: UTF-8 when the archive says so or the bytes are UTF-8.
// Otherwise it is in the code page of the writer's console, which is how Windows' "compressed folder" and
// older tools write names and how Windows reads them back: this system's console code page when the bytes
// are valid in it, else the ZIP format's own code page 437 (libzip's reading).
std::optional<QString> memberName(zip_t *archive, zip_uint64_t index)
{
    const char *raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw)
        return std::nullopt;
    const QByteArray bytes(raw);
    const char *guessed = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!guessed)
        return std::nullopt;
    const QByteArray utf8(guessed);
    if (utf8 == bytes)
        return QString::fromUtf8(utf8);
    const QString console = files::fromConsoleCodePage(bytes);
    if (!console.contains(QChar::ReplacementCharacter) && files::toConsoleCodePageLossy(console) == bytes)
        return console;
    return QString::fromUtf8(utf8);
}

// The members to write, in archive order, after every check that the central directory allows: the member
// count, the names (the name rule, reserved names, two of the same name) and the declared sizes. Links and
// members with nothing left by the name rule go to `result.skipped`. An error text when the archive is
// refused.
// Why Windows would not write the member at `relative` as it stands, naming `stored`; empty when it would.
QString windowsNameProblem(const QString &stored, const QString &relative)
{
    for (const QString &component : relative.split(QLatin1Char('/'))) {
        if (files::isDeviceName(component))
            return QStringLiteral("The archive's member \"%1\" is a device on Windows").arg(stored);
        if (files::isShortNameForm(component))
            return QStringLiteral(
                       "The archive's member \"%1\" has the form of a Windows short name, which may "
                       "name another file")
                .arg(stored);
        if (files::windowsName(component) != component)
            return QStringLiteral("The archive's member \"%1\" has a name that Windows does not keep")
                .arg(stored);
    }
    return {};
}

QString checkMembers(zip_t *archive, const Limits &limits, const QStringList &reservedTopLevel,
                     const QStringList &refusedTopLevel, ExtractResult &result, QVector<Member> &members)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return QStringLiteral("The archive can not be read: no member list");
    if (count > limits.maxMembers)
        return QStringLiteral("The archive has %1 members, more than %2").arg(count).arg(limits.maxMembers);

    members.reserve(static_cast<int>(count));
    QHash<QString, QString> names; // Windows' key of each member's path, to its stored name
    qint64 declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::optional<QString> name = memberName(archive, index);
        if (!name)
            return QStringLiteral("The archive can not be read: member %1 has no name").arg(i);
        Member member;
        member.index = index;
        member.stored = *name;
        member.relative = safeRelativePath(member.stored);

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_uint32_t mode = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX)
            mode = attributes >> 16;

        if (member.relative.isEmpty() || isBelowTopLevelName(member.relative, reservedTopLevel)) {
            result.skipped.append(member.stored);
            continue;
        }
        if (isBelowTopLevelName(member.relative, refusedTopLevel))
            return QStringLiteral("The archive's member \"%1\" has the name of the installer's own file %2")
                .arg(member.stored, member.relative.section(QLatin1Char('/'), 0, 0));
        const QString key = files::windowsKey(member.relative);
        if (names.contains(key))
            return QStringLiteral("The archive holds two members that Windows takes for one file: \"%1\" and "
                                  "\"%2\"")
                .arg(names.value(key), member.stored);
        names.insert(key, member.stored);
        if (QString problem = windowsNameProblem(member.stored, member.relative); !problem.isEmpty())
            return problem;

        if ((mode & typeMask) == typeLink) {
            result.skipped.append(member.stored);
            continue;
        }
        member.folder = member.stored.endsWith(QLatin1Char('/')) ||
                        member.stored.endsWith(QLatin1Char('\\')) || (mode & typeMask) == typeFolder;
        member.executable = (mode & ownerExecute) != 0;

        zip_stat_t stat;
        zip_stat_init(&stat);
        if (!member.folder && zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            declared +=
                static_cast<qint64>(qMin<zip_uint64_t>(stat.size, zip_uint64_t(limits.maxUnpackedBytes) + 1));
            if (declared > limits.maxUnpackedBytes)
                return QStringLiteral("The archive unpacks to more than %1 bytes")
                    .arg(limits.maxUnpackedBytes);
        }
        members.append(member);
    }
    return {};
}

// Writes one file member at `target`, adding what it inflates to `total`. An error text when that fails.
QString writeFile(zip_t *archive, const Member &member, const QString &target, const Limits &limits,
                  std::vector<char> &buffer, qint64 &total)
{
    const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
    if (!QDir().mkpath(parent))
        return QStringLiteral("Can not create the folder %1").arg(QDir::toNativeSeparators(parent));
    // A link already in its place is replaced, never written through.
    if (QFileInfo(target).isSymLink())
        QFile::remove(target);

    zip_file_t *in = zip_fopen_index(archive, member.index, 0);
    if (!in)
        return QStringLiteral("Can not unpack \"%1\": %2")
            .arg(member.stored, QString::fromUtf8(zip_strerror(archive)));
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> inCloser(in, zip_fclose);

    QFile out(target);
    auto cannotWrite = [&out, &target] {
        return QStringLiteral("Can not write %1: %2")
            .arg(QDir::toNativeSeparators(target), out.errorString());
    };
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return cannotWrite();
    for (;;) {
        const zip_int64_t n = zip_fread(in, buffer.data(), buffer.size());
        if (n < 0)
            return QStringLiteral("Can not unpack \"%1\": %2")
                .arg(member.stored, QString::fromUtf8(zip_file_strerror(in)));
        if (n == 0)
            break;
        total += n;
        if (total > limits.maxUnpackedBytes)
            return QStringLiteral("The archive unpacks to more than %1 bytes").arg(limits.maxUnpackedBytes);
        if (out.write(buffer.data(), n) != n)
            return cannotWrite();
    }
    if (!out.flush())
        return cannotWrite();
    out.close();
    if (member.executable)
        os::markExecutable(out);
    return {};
}

Archive openArchive(const QString &archivePath, QString *error)
{
    // Without libzip's consistency check of each local header against the central directory, which refuses
    // what cpack, bsdtar and others write (sizes in a local header that has a data descriptor). Names, sizes
    // and attributes are read from the central directory only, and every member's data is checked against its
    // CRC-32 as it is inflated.
    int openError = 0;
    zip_t *opened = zip_open(os::encodedPath(archivePath).constData(), ZIP_RDONLY, &openError);
    if (!opened)
        *error = QStringLiteral("The archive can not be read: %1").arg(libzipError(openError));
    return Archive(opened, zip_discard);
}

} // namespace

Listing listMembers(const QString &archivePath, const Limits &limits, const QStringList &reservedTopLevel,
                    const QStringList &refusedTopLevel)
{
    Listing listing;
    ExtractResult result;
    const Archive archive = openArchive(archivePath, &listing.error);
    if (!archive)
        return listing;
    QVector<Member> members;
    listing.error = checkMembers(archive.get(), limits, reservedTopLevel, refusedTopLevel, result, members);
    if (!listing.error.isEmpty())
        return listing;
    for (const Member &member : qAsConst(members))
        (member.folder ? listing.folders : listing.files).append(member.relative);
    listing.skipped = result.skipped;
    listing.ok = true;
    return listing;
}

ExtractResult extractAll(const QString &archivePath, const QString &targetFolder, const Limits &limits,
                         const QStringList &reservedTopLevel, const QStringList &refusedTopLevel)
{
    ExtractResult result;
    QString error;
    const Archive archive = openArchive(archivePath, &error);
    if (!archive)
        return failed(result, error);

    // Everything the central directory tells is checked before the first file is written.
    QVector<Member> members;
    if (const QString error =
            checkMembers(archive.get(), limits, reservedTopLevel, refusedTopLevel, result, members);
        !error.isEmpty())
        return failed(result, error);

    const QString root = QDir::fromNativeSeparators(targetFolder);
    std::vector<char> buffer(std::size_t{64} * 1024);
    qint64 total = 0;
    for (const Member &member : qAsConst(members)) {
        const QString target = root + QLatin1Char('/') + member.relative;
        if (member.folder) {
            if (!QDir().mkpath(target))
                return failed(
                    result,
                    QStringLiteral("Can not create the folder %1").arg(QDir::toNativeSeparators(target)));
            continue;
        }
        if (const QString error = writeFile(archive.get(), member, target, limits, buffer, total);
            !error.isEmpty())
            return failed(result, error);
        ++result.filesWritten;
    }
    result.bytesWritten = total;
    result.ok = true;
    return result;
}

} // namespace platform::zip
