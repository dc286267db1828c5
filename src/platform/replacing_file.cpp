#include "platform/replacing_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>

namespace platform::files {

namespace {

// Below this much free space a failed write is taken for a full disk.
constexpr qint64 kNearlyFull = qint64(64) * 1024;

const QLatin1String kTemporaryPrefix(".sonvire-");
const QLatin1String kTemporarySuffix(".part");
constexpr int kTemporaryRandomChars = 12;

} // namespace

ReplacingFile::ReplacingFile(const QString &target) : m_target(target) {}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

bool ReplacingFile::open()
{
    // Lower case only: Windows does not tell upper from lower case in names.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const QString folder = QFileInfo(m_target).path();
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = kTemporaryPrefix;
        for (int i = 0; i < kTemporaryRandomChars; ++i)
            name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
        name += kTemporarySuffix;
        m_file.setFileName(folder + QLatin1Char('/') + name);
        // NewOnly: never take over a file that is already there.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (m_file.error() != QFileDevice::OpenError || !QFileInfo(m_target).absoluteDir().exists())
            break;
    }
    fail();
    return false;
}

bool ReplacingFile::resume(const QString &temporary, qint64 keep)
{
    const QFileInfo part(temporary);
    if (!isTemporaryFileName(part.fileName()) || !part.isFile() || part.size() < keep || keep < 0 ||
        part.absolutePath() != QFileInfo(m_target).absolutePath())
        return false;
    m_file.setFileName(temporary);
    if (!m_file.open(QIODevice::ReadWrite) || !m_file.resize(keep) || !m_file.seek(keep)) {
        m_file.close();
        m_file.setFileName(QString()); // not ours to remove
        return false;
    }
    return true;
}

void ReplacingFile::keep()
{
    if (m_file.fileName().isEmpty())
        return;
    m_file.close();
    m_file.setFileName(QString());
}

void ReplacingFile::fail()
{
    if (!m_failed && m_file.error() != QFileDevice::NoError) {
        m_error = m_file.error();
        m_errorString = m_file.errorString();
        // Qt names a full disk a resource error on Unix only; the free space tells on every system. Asked
        // now, while the partial file still takes its room.
        const QStorageInfo storage(QFileInfo(m_target).absolutePath());
        if (m_error != QFileDevice::ResourceError && storage.isValid() && storage.isReady() &&
            storage.bytesAvailable() >= 0 && storage.bytesAvailable() < kNearlyFull)
            m_error = QFileDevice::ResourceError;
    }
    m_failed = true;
}

bool ReplacingFile::write(const char *data, qint64 size)
{
    if (m_failed || !m_file.isOpen() || m_file.write(data, size) != size) {
        fail();
        return false;
    }
    return true;
}

bool ReplacingFile::commit()
{
    if (m_failed || !m_file.isOpen())
        return false;
    const bool flushed = m_file.flush() && m_file.error() == QFileDevice::NoError;
    if (!flushed)
        fail();
    m_file.close();
    if (!flushed || !replaceFile(m_file.fileName(), m_target)) {
        if (flushed) {
            m_error = QFileDevice::RenameError;
            m_errorString = QStringLiteral("the file could not be renamed to ") + m_target;
        }
        m_failed = true;
        cancel();
        return false;
    }
    m_file.setFileName(QString()); // nothing left to remove
    return true;
}

void ReplacingFile::cancel()
{
    if (m_file.fileName().isEmpty())
        return;
    m_file.close();
    m_file.remove();
    m_file.setFileName(QString());
}

bool isTemporaryFileName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A\\.sonvire-[a-z0-9]{%1}\\.part\\z").arg(kTemporaryRandomChars));
    return pattern.match(name).hasMatch();
}

int removeStaleTemporaryFiles(const QString &folder, qint64 maxAgeSec, const QSet<QString> &kept)
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-maxAgeSec);
    int removed = 0;
    const QFileInfoList candidates =
        QDir(folder).entryInfoList({kTemporaryPrefix + QLatin1Char('*') + kTemporarySuffix},
                                   QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &file : candidates) {
        if (!isTemporaryFileName(file.fileName()) || file.lastModified().toUTC() >= limit ||
            kept.contains(file.absoluteFilePath()))
            continue;
        if (QFile::remove(file.filePath()))
            ++removed;
    }
    return removed;
}

} // namespace platform::files
