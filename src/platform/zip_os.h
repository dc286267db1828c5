#pragma once
// What unpacking an archive does differently by system; one implementation per system (zip_*.cpp).

#include <QByteArray>
#include <QFile>
#include <QString>

namespace platform::zip::os {

// The archive's path as libzip opens it.
QByteArray encodedPath(const QString &path);
// Gives an unpacked file its owner's execute bit, where the file system has one.
void markExecutable(QFile &file);

} // namespace platform::zip::os
