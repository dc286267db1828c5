// sonvire-standin --demo --ca-file PATH --url-file PATH [--parent PID] [--untrusted]
//                 [--offer-update VERSION --update-env PATH [--update-program PATH |
//                  --update-package PATH --update-signature BASE64 --update-key BASE64]]
//
// Serves the demo catalogue and its songs on loopback HTTPS, for trying the program without a real song
// lookup service. The same server is also the KuGou and MiGu web sites of the demo's playlists (their root is
// the lookup address without its "/"). Writes the test authority's certificate to the CA file (for
// SONVIRE_CA_BUNDLE) and the lookup address to the url file (for SONVIRE_LOOKUP_URL), then runs until SIGTERM
// or SIGINT, or until the process PID has ended.
//
// With --offer-update it also serves the remote configuration and file-sharing services offering VERSION
// with a signed package, and writes the settings that lead the program there to the env file, as shell
// "export" lines (before the url file). The package's new main.exe is the file --update-program names, or a
// shell script that says what it is; or the package is the file --update-package names (scripts/release.sh
// makes one), signed with the signature given, which the public key given verifies.
//
// With --untrusted the lookup service shows a certificate of the untrusted test authority (the CA file still
// holds the trusted one), so that a client can be seen refusing it.
#include "playlist_sites.h"
#include "standin.h"
#include "update_offer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <csignal>
#include <cstdio>
#include <optional>
#include <signal.h>
#include <thread>

namespace {

int usage()
{
    std::fprintf(
        stderr,
        "usage: sonvire-standin --demo --ca-file PATH --url-file PATH [--parent PID] [--untrusted]\n"
        "                       [--offer-update VERSION --update-env PATH [--update-program PATH |\n"
        "                        --update-package PATH --update-signature BASE64 --update-key BASE64]]\n");
    return 2;
}

// A parent that has ended but is not yet reaped counts as ended.
bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const int afterName = line.lastIndexOf(')');
        return afterName > 0 && line.mid(afterName + 2, 1) != "Z";
    }
    return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

int main(int argc, char **argv)
{
    // A shell starts background jobs with SIGINT ignored; an ignored signal would never reach sigtimedwait.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // Blocked before any thread exists, so every thread inherits the mask and sigtimedwait below is the only
    // place that takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool demo = false;
    QString caPath;
    QString urlPath;
    qint64 parent = 0;
    QString offerVersion;
    QString envPath;
    QString programPath;
    QString packagePath;
    QString packageSignature;
    QString packageKey;
    bool untrusted = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--demo")
            demo = true;
        else if (a == "--ca-file" && hasValue)
            caPath = args[++i];
        else if (a == "--url-file" && hasValue)
            urlPath = args[++i];
        else if (a == "--parent" && hasValue)
            parent = args[++i].toLongLong();
        else if (a == "--offer-update" && hasValue)
            offerVersion = args[++i];
        else if (a == "--update-env" && hasValue)
            envPath = args[++i];
        else if (a == "--update-program" && hasValue)
            programPath = args[++i];
        else if (a == "--update-package" && hasValue)
            packagePath = args[++i];
        else if (a == "--update-signature" && hasValue)
            packageSignature = args[++i];
        else if (a == "--update-key" && hasValue)
            packageKey = args[++i];
        else if (a == "--untrusted")
            untrusted = true;
        else
            return usage();
    }
    if (!demo || caPath.isEmpty() || urlPath.isEmpty() || offerVersion.isEmpty() != envPath.isEmpty() ||
        (!programPath.isEmpty() && offerVersion.isEmpty()) ||
        (packagePath.isEmpty() != packageSignature.isEmpty() ||
         packagePath.isEmpty() != packageKey.isEmpty()) ||
        (!packagePath.isEmpty() && (offerVersion.isEmpty() || !programPath.isEmpty())))
        return usage();
    QByteArray package;
    if (!packagePath.isEmpty()) {
        QFile file(packagePath);
        if (!file.open(QIODevice::ReadOnly) || (package = file.readAll()).isEmpty()) {
            std::fprintf(stderr, "sonvire-standin: cannot read %s\n", qPrintable(packagePath));
            return 1;
        }
    }
    QByteArray newProgram;
    if (!programPath.isEmpty()) {
        QFile program(programPath);
        if (!program.open(QIODevice::ReadOnly) || (newProgram = program.readAll()).isEmpty()) {
            std::fprintf(stderr, "sonvire-standin: cannot read %s\n", qPrintable(programPath));
            return 1;
        }
    }

    if (!standin::writeCaFile(caPath)) {
        std::fprintf(stderr, "sonvire-standin: cannot write %s\n", qPrintable(caPath));
        return 1;
    }
    using Transport = standin::Server::Transport;
    standin::Server server(untrusted ? Transport::HttpsUntrusted : Transport::Https);
    standin::LookupService lookup(server);
    standin::installDemo(lookup, 60); // songs arrive over about a second, as from a real server
    standin::KuGouSite kugou(server);
    standin::MiGuSite migu(server);
    standin::installDemoPlaylists(kugou, migu);

    std::optional<standin::UpdateOffer> offer;
    if (!offerVersion.isEmpty()) {
        if (package.isEmpty())
            offer.emplace(offerVersion, newProgram);
        else
            offer.emplace(offerVersion, package, packageSignature, packageKey);
        QSaveFile envFile(envPath);
        if (!offer->ready() || !envFile.open(QIODevice::WriteOnly) ||
            envFile.write(offer->environmentLines()) < 0 || !envFile.commit()) {
            std::fprintf(stderr, "sonvire-standin: cannot offer the update in %s\n", qPrintable(envPath));
            return 1;
        }
        std::fprintf(stderr, "sonvire-standin: offering update V%s\n", qPrintable(offerVersion));
    }

    // Written last and atomically: once the url file exists, the service answers.
    QSaveFile urlFile(urlPath);
    if (!urlFile.open(QIODevice::WriteOnly) || urlFile.write(lookup.url().toUtf8() + "\n") < 0 ||
        !urlFile.commit()) {
        std::fprintf(stderr, "sonvire-standin: cannot write %s\n", qPrintable(urlPath));
        return 1;
    }
    std::fprintf(stderr, "sonvire-standin: demo song lookup service at %s\n", qPrintable(lookup.url()));

    for (;;) {
        const timespec halfSecond{0, 500L * 1000 * 1000};
        if (sigtimedwait(&stopSignals, nullptr, &halfSecond) > 0)
            break;
        if (parent > 0 && !processAlive(parent))
            break;
    }
    return 0;
}
