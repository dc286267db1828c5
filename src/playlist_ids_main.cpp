// playlist-ids: prints the song ids of a KuGou collection or a MiGu playlist, one per line.
//
//   playlist-ids kugou ID
//   playlist-ids migu ID
//
// Exit status 0 when the pages were read (also when they list no ids), 1 when a page could not be read
// (the error goes to standard error), 2 for bad arguments. The readers' debug lines go to standard error,
// so that standard output holds nothing but the ids.
#include "downloader/PlaylistSites.h"

#include <QCoreApplication>
#include <QStringList>
#include <iostream>

namespace {

const char usage[] = "usage: playlist-ids kugou ID\n"
                     "       playlist-ids migu ID\n"
                     "Prints the song ids of a KuGou collection or a MiGu playlist, one per line.\n"
                     "The sites are read from SONVIRE_KUGOU_URL and SONVIRE_MIGU_URL.\n";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && (args[0] == QLatin1String("-h") || args[0] == QLatin1String("--help"))) {
        std::cout << usage;
        return 0;
    }
    const playlist_sites::Site *site = playlist_sites::siteNamed(args.value(0));
    if (args.size() != 2 || args[1].isEmpty() || !site) {
        std::cerr << usage;
        return 2;
    }

    std::streambuf *out = std::cout.rdbuf(std::cerr.rdbuf());
    const PlaylistResult result = site->read(args[1]);
    std::cout.rdbuf(out);

    if (!result.ok()) {
        std::cerr << "playlist-ids: " << result.error->message().toStdString() << std::endl;
        return 1;
    }
    for (const QString &id : result.ids)
        std::cout << id.toStdString() << '\n';
    std::cout.flush();
    return std::cout.good() ? 0 : 1;
}
