// Elsewhere: curl's built-in authorities, read as OpenSSL looks each issuer up, and the extra file beside
// them.
#include "platform/http_trust.h"

#include <QFile>

namespace platform::trust {

namespace {

struct BuiltIn
{
    QByteArray folder; // hashed certificate folder, e.g. /etc/ssl/certs
    QByteArray bundle; // one PEM file of them all
};

const BuiltIn &builtIn(CURL *curl)
{
    static const BuiltIn defaults = [curl] {
        char *file = nullptr;
        char *folder = nullptr;
        // What curl was built with, whatever the handle has been set to.
        curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
        curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
        return BuiltIn{folder ? QByteArray(folder) : QByteArray(), file ? QByteArray(file) : QByteArray()};
    }();
    return defaults;
}

} // namespace

void setAuthorities(CURL *curl, const QString &extraFile)
{
    const BuiltIn &system = builtIn(curl);
    const QByteArray extra = QFile::encodeName(extraFile);
    if (!system.folder.isEmpty()) {
        // The folder is read lazily, one file per issuer looked up: no bundle is parsed for a connection, and
        // the extra file (a few authorities) is read beside it. It holds what the bundle holds (both are made
        // from the same list).
        curl_easy_setopt(curl, CURLOPT_CAPATH, system.folder.constData());
        curl_easy_setopt(curl, CURLOPT_CAINFO, extra.isEmpty() ? nullptr : extra.constData());
    } else {
        // A bundle alone: curl parses it once and keeps the store for the handle's connections that follow.
        // curl reads one file only, so an extra file stands in place of the bundle there.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        const QByteArray &file = extra.isEmpty() ? system.bundle : extra;
        curl_easy_setopt(curl, CURLOPT_CAINFO, file.isEmpty() ? nullptr : file.constData());
        curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 24L * 60 * 60);
    }
}

} // namespace platform::trust
