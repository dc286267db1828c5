// Installing an update package: the installer's own steps (streamed download in pieces of at most 1 KiB, each
// with its log line and pass over pending events, the progress bar moved at each whole percent, in a shown
// dialog; the signature check;
// the unpacking into the temp folder) from the loopback stand-in. bench/install_vs_curl.sh compares it with
// curl downloading the same package plus unzip unpacking it, and reads the peak memory of each process. The
// program has three roles:
//
//   bench_install make FILE MEGABYTES
//       writes a signed package of about MEGABYTES (members of 4 MiB of incompressible data and a main.exe);
//       prints "<version> <Base64 signature> <Base64 public key>".
//   bench_install serve FILE...
//       serves each FILE at "/<its name>" on loopback HTTPS, read from disk piece by piece; prints
//       "<base address> <CA file>" on one line, then serves until its standard input closes.
//   bench_install install URL VERSION SIGNATURE
//       in the current folder, with SONVIRE_UPDATE_KEY and SONVIRE_CA_BUNDLE set: downloads, checks and
//       unpacks as the update dialog does; prints "ms <download> <check> <unpack> <all>" on standard output.
//       The log lines go to standard error, as in the program.
#include "platform/log.h"
#include "platform/signature.h"
#include "standin/standin.h"
#include "update.h"

#include "../tests/test_update_package.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

int usage()
{
    std::fprintf(
        stderr, "usage: bench_install make FILE MEGABYTES | serve FILE... | install URL VERSION SIGNATURE\n");
    return 2;
}

// Opens the installer's steps to the benchmark.
class BenchWindow : public UpdateWindow
{
public:
    using UpdateWindow::check_package;
    using UpdateWindow::download_package;
    using UpdateWindow::unpack_package;
    using UpdateWindow::UpdateWindow;
};

int make(const QString &file, int megabytes)
{
    const QString version = QStringLiteral("1.0.3.0");
    QList<testpkg::Member> members;
    members.append({QStringLiteral("main.exe"), QByteArray("#!/bin/sh\n"), testpkg::executableFile});
    QRandomGenerator generator(2024);
    const int memberBytes = 4 << 20;
    for (qint64 left = qint64(megabytes) << 20, i = 0; left > 0; left -= memberBytes, ++i) {
        QByteArray data(int(qMin<qint64>(left, memberBytes)), Qt::Uninitialized);
        generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        members.append({QStringLiteral("data/part%1.bin").arg(i, 3, 10, QLatin1Char('0')), data});
    }
    QString error;
    if (!testpkg::writeZip(file, members, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const platform::signature::KeyPair key = platform::signature::keypair();
    const std::optional<QString> hash = platform::signature::sha256Hex(file, &error);
    if (!hash) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s %s %s\n", qPrintable(version),
                qPrintable(platform::signature::sign(key.secretKey, version, *hash)),
                key.publicKey.toBase64().constData());
    return 0;
}

int serve(const QStringList &files)
{
    standin::Server server;
    for (const QString &file : files) {
        const QString path = QFileInfo(file).absoluteFilePath();
        const size_t size = size_t(QFileInfo(path).size());
        server.get("/" + QFileInfo(path).fileName().toStdString(), [path, size](const httplib::Request &,
                                                                                httplib::Response &res) {
            auto in = std::make_shared<QFile>(path);
            if (!in->open(QIODevice::ReadOnly))
                return standin::reply(res, 500, "can not read the package");
            res.set_content_provider(
                size, "application/zip", [in](size_t offset, size_t length, httplib::DataSink &sink) {
                    char buffer[1 << 16];
                    if (!in->seek(qint64(offset)))
                        return false;
                    const qint64 n = in->read(buffer, qint64(std::min(length, sizeof buffer)));
                    return n > 0 && sink.write(buffer, size_t(n));
                });
        });
    }
    std::printf("%s %s\n", qPrintable(server.baseUrl()), qPrintable(standin::caFile()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int install(const QString &url, const QString &version, const QString &signature)
{
    BenchWindow window(version, QString(), QStringLiteral("benchmark"));
    window.show();
    QApplication::processEvents();
    window.update = 1;
    window.path = url;
    window.signature = signature;

    QElapsedTimer clock;
    clock.start();
    if (!window.download_package()) {
        std::fprintf(stderr, "the download stopped short\n");
        return 1;
    }
    const qint64 downloaded = clock.elapsed();
    window.check_package();
    const qint64 checked = clock.elapsed();
    window.unpack_package();
    const qint64 unpacked = clock.elapsed();
    std::printf("ms %lld %lld %lld %lld\n", downloaded, checked - downloaded, unpacked - checked, unpacked);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const QString role = QString::fromLocal8Bit(argv[1]);
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    if (role == QLatin1String("make") && args.size() == 2) {
        QCoreApplication app(argc, argv);
        return make(args.at(0), args.at(1).toInt());
    }
    if (role == QLatin1String("serve") && !args.isEmpty()) {
        QCoreApplication app(argc, argv);
        return serve(args);
    }
    if (role == QLatin1String("install") && args.size() == 3) {
        qputenv("QT_QPA_PLATFORM",
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        platform::log::configure();
        QApplication app(argc, argv);
        return install(args.at(0), args.at(1), args.at(2));
    }
    return usage();
}
