#pragma once
// Files that must not exist yet: the key files of "checkupdate keygen".
#include <QByteArray>
#include <QFile>
#include <QString>

// Writes `text` to a new file; the secret key file is readable by its owner only from the moment it exists
// (where the system's permissions say so). False, with `error` set, when the file exists or cannot be
// written.
bool writeNewFile(const QString &path, const QByteArray &text, bool secret, QString *error);

// Opens `file` as a new file at `path` (new_file_*.cpp), readable by its owner only when `ownerOnly`;
// `error` says why not.
bool openNewFile(const QString &path, bool ownerOnly, QFile &file, QString *error);
