#pragma once
// Unpacking of ZIP archives (libzip) below one target folder, never outside it.
//
// It reads what the common tools write (cpack, bsdtar, Info-ZIP's zip, 7-Zip, Python's zipfile, Windows'
// "compressed folder"): names, sizes and attributes come from the central directory, data descriptors and
// the sizes some tools put into local headers beside them are taken as they are, and each member's data is
// checked against its CRC-32. A name without the UTF-8 flag that is not UTF-8 is read in the console's code
// page, as Windows reads it.
//
// A member's stored name is always read as relative to the target folder (safeRelativePath), symbolic-link
// members are never created as links, and an archive is refused as a whole when it has too many members,
// unpacks to too many bytes (counted while inflating, whatever the archive declares), holds two members that
// Windows takes for one file (files::windowsKey, after the name rule: "main.exe" and "Main.exe."), or a
// member whose name Windows does not keep as it stands (files::windowsName: a device such as "CON.dll" or
// "nul.txt", a trailing dot or blank, a forbidden character such as a stream's ":"), on every system.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace platform::zip {

// The path below the target folder at which a member with the stored name `storedName` is written, with "/"
// between its components. Backslashes count as separators; a drive ("C:", "\\?\C:") at the start, empty
// components, "." and ".." steps, and every other component made of dots and blanks only, are dropped. Empty
// when nothing remains (the member is then not written). Depends on nothing but its argument.
QString safeRelativePath(const QString &storedName);

struct Limits
{
    qint64 maxMembers = 10000;
    qint64 maxUnpackedBytes = qint64(2) * 1024 * 1024 * 1024; // 2 GiB in all
};

struct ExtractResult
{
    bool ok = false;
    QString error; // English, for a log line; empty when ok
    int filesWritten = 0;
    qint64 bytesWritten = 0;
    QStringList
        skipped; // stored names not written: links, reserved names, names with nothing left by the rule
};

// Whether the member at `relative` (a result of safeRelativePath) is or lies below one of the `names` at the
// top of the target folder, as Windows matches a file name: case ignored, and trailing dots and blanks and
// a ":stream" suffix of the first component ignored ("Update.Bat.", "update.bat::$DATA" are "update.bat").
bool isBelowTopLevelName(const QString &relative, const QStringList &names);

// What extractAll would write, and skip, without writing anything: the same checks and errors as extractAll's
// before its first write. A member at or below one of the `refusedTopLevel` names (isBelowTopLevelName)
// refuses the archive, as in extractAll.
struct Listing
{
    bool ok = false;
    QString error;       // as extractAll's; empty when ok
    QStringList files;   // paths below the target folder (safeRelativePath's form), in archive order
    QStringList folders; // folder members
    QStringList skipped; // as extractAll's
};
Listing listMembers(const QString &archivePath, const Limits &limits = {},
                    const QStringList &reservedTopLevel = {}, const QStringList &refusedTopLevel = {});

// Writes every member of the archive at `archivePath` below `targetFolder` (which must exist): folders are
// created as needed and existing files are replaced. On systems with permission bits a member's owner
// execute bit is kept. The member count, the names and the declared sizes are checked before anything is
// written; a failure while writing (an inflating error, a bad checksum, the byte limit passed, a file that
// cannot be written) stops at once and leaves what was written so far. Members at or below one of the
// `reservedTopLevel` names (isBelowTopLevelName) are not written but listed as skipped; one at or below
// one of the `refusedTopLevel` names refuses the archive before anything is written.
ExtractResult extractAll(const QString &archivePath, const QString &targetFolder, const Limits &limits = {},
                         const QStringList &reservedTopLevel = {}, const QStringList &refusedTopLevel = {});

} // namespace platform::zip
