// A copy of the program saving one setting over and over, as the settings page saves a change: the map read
// at start, the key set, config_ini::saveSetting. Run in the working directory of the config.ini to share.
//
//   settings_saver save KEY COUNT   saves KEY=1 .. KEY=COUNT; after each save, reads the file back and checks
//                                   that it holds this copy's last value and that no other numeric key went
//                                   back (a change of another copy lost). Exit 0, or 1 with the reason.
//   settings_saver hold             takes config.ini's lock, prints "held" and waits to be killed.
#include "config_ini.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>

#include <cstdio>

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "settings_saver: %s\n", qPrintable(why));
    return 1;
}

int save(const QString &key, int count)
{
    ConfigMap map = config_ini::readFile().map;
    QHash<QString, int> seen; // the highest value seen of each other copy's key
    for (int i = 1; i <= count; ++i) {
        map.insert(key, QString::number(i));
        const QString error = config_ini::saveSetting(map, key);
        if (!error.isEmpty())
            return fail(QStringLiteral("save %1: %2").arg(i).arg(error));
        const config_ini::Reading now = config_ini::readFile();
        if (now.map.value(key) != QString::number(i))
            return fail(
                QStringLiteral("after save %1 the file holds %2=%3").arg(i).arg(key, now.map.value(key)));
        for (const auto &entry : now.map.entries()) {
            bool number = false;
            const int value = entry.second.toInt(&number);
            if (entry.first == key || !number || !entry.first.endsWith(QLatin1String("_count")))
                continue;
            if (value < seen.value(entry.first))
                return fail(QStringLiteral("%1 went back from %2 to %3: another copy's change was lost")
                                .arg(entry.first)
                                .arg(seen.value(entry.first))
                                .arg(value));
            seen.insert(entry.first, value);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("save"))
        return save(args[1], args[2].toInt());
    if (args.size() == 1 && args[0] == QLatin1String("hold")) {
        const config_ini::FileLock lock;
        if (!lock.isLocked())
            return fail(lock.error());
        std::printf("held\n");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1);
    }
    return fail(QStringLiteral("usage: settings_saver save KEY COUNT | hold"));
}
