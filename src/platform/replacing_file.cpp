#include "platform/replacing_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <cstdio>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform::files {

namespace {

// Below this much free space a failed write is taken for a full disk.
constexpr qint64 kNearlyFull = 64 * 1024;

} // namespace

ReplacingFile::ReplacingFile(const QString &target) : m_target(target) {}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

bool ReplacingFile::open()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = m_target + QLatin1Char('.');
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
        m_file.setFileName(name);
        // NewOnly: never take over a file that is already there.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (m_file.error() != QFileDevice::OpenError || !QFileInfo(m_target).absoluteDir().exists())
            break;
    }
    fail();
    return false;
}

void ReplacingFile::fail()
{
    if (!m_failed && m_file.error() != QFileDevice::NoError) {
        m_error = m_file.error();
        m_errorString = m_file.errorString();
        // Qt names a full disk a resource error on Unix only; the free space tells on every system. Asked now,
        // while the partial file still takes its room.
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

bool replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()), reinterpret_cast<const wchar_t *>(to.utf16()),
                       MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

} // namespace platform::files
