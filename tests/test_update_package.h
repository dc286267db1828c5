#pragma once
// ZIP archives built at test time (libzip), with members of any stored name and Unix mode: update packages
// for the installer tests and the benchmark, and hostile archives for the ZIP reader tests.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <list>
#include <string>
#include <zip.h>

namespace testpkg {

constexpr quint32 regularFile = 0100644;
constexpr quint32 executableFile = 0100755;
constexpr quint32 symbolicLink = 0120777;

struct Member
{
    QString name;                   // stored as given, "/", "\", ".." and drives included
    QByteArray data;                // for a link: its target
    quint32 unixMode = regularFile; // 0: no Unix attributes (a DOS-made member)
    bool folder = false;            // a folder entry (its name should end with "/")
    bool store = false;             // stored instead of deflated
};

// `size` bytes that do not compress, the same for the same `seed`: members that make a download take many
// pieces.
inline QByteArray noise(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

// Writes the archive to `path`; false with `error` set when libzip refuses.
inline bool writeZip(const QString &path, const QList<Member> &members, QString *error = nullptr)
{
    auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return failed(QStringLiteral("zip_open failed: %1").arg(code));
    std::list<QByteArray> keep; // libzip reads the buffers when the archive is closed
    for (const Member &member : members) {
        const QByteArray name = member.name.toUtf8();
        zip_int64_t index = -1;
        if (member.folder) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            keep.push_back(member.data);
            zip_source_t *source =
                zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
            if (!source)
                return failed(QString::fromUtf8(zip_strerror(archive)));
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(source);
            else if (member.store)
                zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            const QString why = QString::fromUtf8(zip_strerror(archive));
            zip_discard(archive);
            return failed(QStringLiteral("can not add %1: %2").arg(member.name, why));
        }
        if (member.unixMode != 0)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             member.unixMode << 16);
    }
    if (zip_close(archive) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return failed(why);
    }
    return true;
}

// The archive's bytes. Written into a folder of its own: libzip replaces the file it writes by renaming its
// work file over it, which Windows refuses while a QTemporaryFile still holds that file.
inline QByteArray buildZip(const QList<Member> &members)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const QString path = folder.filePath(QStringLiteral("package.zip"));
    if (!writeZip(path, members))
        return {};
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace testpkg
