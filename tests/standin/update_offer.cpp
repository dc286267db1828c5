#include "update_offer.h"

#include "../test_update_package.h"

#include <QCryptographicHash>

namespace standin {

namespace {

// The new program only says what it is: replacing the demo's program folder is what OK is there to show.
const QByteArray newProgram = "#!/bin/sh\n"
                              "echo \"Sonvire demo update package installed in $(pwd)\"\n";

const QString releaseNotes = QStringLiteral("1. 新增歌单批量下载\n"
                                            "2. 修复部分歌曲无法获取歌词的问题\n"
                                            "3. 下载进度显示更准确\n"
                                            "4. 优化界面，启动更快");

// Single quotes keep every character but the quote itself, which ends, escapes and reopens them.
QByteArray shellQuoted(const QString &value)
{
    QByteArray out = value.toUtf8();
    out.replace('\'', "'\\''");
    return '\'' + out + '\'';
}

} // namespace

UpdateOffer::UpdateOffer(const QString &version, const QByteArray &program)
{
    const QByteArray package = testpkg::buildZip(
        {{QStringLiteral("main.exe"), program.isEmpty() ? newProgram : program, testpkg::executableFile},
         {QStringLiteral("readme.txt"), "Sonvire V" + version.toUtf8()}});
    if (package.isEmpty())
        return;
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    publish(version, package, platform::signature::sign(key_.secretKey, version, hash));
}

UpdateOffer::UpdateOffer(const QString &version, const QByteArray &package, const QString &signature,
                         const QString &publicKey)
    : publicKey_(publicKey)
{
    if (!package.isEmpty())
        publish(version, package, signature);
}

void UpdateOffer::publish(const QString &version, const QByteArray &package, const QString &signature)
{
    config_.addProduct(QStringLiteral("其他"));
    const std::string productId =
        config_.addProduct(QStringLiteral("sonvire"))["productId"].get<std::string>();

    // Served without the session cookie, as a download host would; the share link's last redirect leads here.
    const std::string path = "/releases/package.zip";
    const std::string data = package.toStdString();
    server_.get(path, [data](const httplib::Request &, httplib::Response &res) {
        reply(res, 200, data, "application/zip");
    });
    const QString link = share_.shareTarget("demo-update", server_.url(path));
    config_.setRecord(QString::fromStdString(productId), Json{{"version", version.toStdString()},
                                                              {"downloadpath", link.toStdString()},
                                                              {"information", releaseNotes.toStdString()},
                                                              {"signature", signature.toStdString()}});
    ready_ = true;
}

QByteArray UpdateOffer::environmentLines() const
{
    const QList<QPair<const char *, QString>> settings = {
        {"SONVIRE_CONFIG_URL", config_.baseUrl()},   {"SONVIRE_APP_ID", config_.appId()},
        {"SONVIRE_APP_SECRET", config_.appSecret()}, {"SONVIRE_SHARE_URL", share_.baseUrl()},
        {"SONVIRE_UPDATE_KEY", publicKey_},
    };
    QByteArray out;
    for (const auto &[name, value] : settings)
        out += QByteArray("export ") + name + '=' + shellQuoted(value) + '\n';
    return out;
}

} // namespace standin
