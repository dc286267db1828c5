#include "update_temp.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <algorithm>

namespace update_temp {

namespace {

// The record's first line: a file of that name without it is the user's.
const QByteArray kHeader =
    "Files that Sonvire's update wrote into this folder; the next update deletes them.";

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// Windows matches names with case ignored.
QString key(const QString &path)
{
    return path.toCaseFolded();
}

struct Recorded
{
    bool valid = false;
    QSet<QString> files;
    QSet<QString> folders; // the recorded folders and every folder that holds a recorded path
};

Recorded readRecord(const QString &temp)
{
    Recorded recorded;
    QFile file(temp + QLatin1Char('/') + kRecordName);
    if (!file.open(QIODevice::ReadOnly) || file.readLine().trimmed() != kHeader)
        return recorded;
    recorded.valid = true;
    while (!file.atEnd()) {
        QString path = QString::fromUtf8(file.readLine()).trimmed();
        if (path.isEmpty())
            continue;
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
            recorded.folders.insert(key(path));
        } else {
            recorded.files.insert(key(path));
        }
        for (int at = path.lastIndexOf(QLatin1Char('/')); at > 0;
             at = path.lastIndexOf(QLatin1Char('/'), at - 1))
            recorded.folders.insert(key(path.left(at)));
    }
    return recorded;
}

} // namespace

Contents inspect(const QString &temp, const QString &packageName)
{
    Contents contents;
    const QFileInfo info(temp);
    if (isLink(info)) {
        contents.link = true;
        return contents;
    }
    contents.folder = info.isDir();
    if (!contents.folder)
        return contents;

    const Recorded recorded = readRecord(temp);
    QStringList folders;
    // Links are listed, never entered.
    QDirIterator it(temp, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir root(temp);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const QString path = root.relativeFilePath(entry.filePath());
        if (isLink(entry)) {
            contents.foreign.append(path);
            continue;
        }
        if (entry.isDir()) {
            (recorded.folders.contains(key(path)) ? folders : contents.foreign).append(path);
            continue;
        }
        if (key(path) == key(packageName))
            continue; // overwritten by the download
        const bool recordedFile =
            recorded.files.contains(key(path)) || (recorded.valid && key(path) == key(kRecordName));
        (recordedFile ? contents.leftover : contents.foreign).append(path);
    }
    // Deepest folders first, each after the files it holds.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    contents.leftover += folders;
    contents.foreign.sort();
    return contents;
}

QString clear(const QString &temp, const Contents &contents)
{
    for (const QString &path : contents.leftover) {
        const QString target = temp + QLatin1Char('/') + path;
        const bool removed = QFileInfo(target).isDir() ? QDir().rmdir(target) : QFile::remove(target);
        if (!removed)
            return QStringLiteral("Can not delete %1").arg(QDir::toNativeSeparators(target));
    }
    return {};
}

QString record(const QString &temp, const QStringList &paths)
{
    QSaveFile file(temp + QLatin1Char('/') + kRecordName);
    QByteArray text = kHeader + '\n';
    for (const QString &path : paths)
        text += path.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return QStringLiteral("Can not write %1: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
    return {};
}

QString forget(const QString &temp)
{
    QFile file(temp + QLatin1Char('/') + kRecordName);
    if (file.exists() && !file.remove())
        return QStringLiteral("Can not delete %1: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
    return {};
}

} // namespace update_temp
