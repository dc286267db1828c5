// Replacing a file elsewhere: rename(2), which replaces the target in one step.
#include "platform/replacing_file.h"

#include <QFile>

#include <cstdio>

namespace platform::files {

bool replaceFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace platform::files
