// Windows: curl (with OpenSSL, built without a bundle of its own) reads the system's root store itself, as
// browsers trust it, and the extra file beside it.
#include "platform/http_trust.h"

namespace platform::trust {

void setAuthorities(CURL *curl, const QString &extraFile)
{
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    // curl hands the name to OpenSSL, which opens a UTF-8 name as Unicode: a Chinese path opens too.
    const QByteArray file = extraFile.toUtf8();
    curl_easy_setopt(curl, CURLOPT_CAINFO, file.isEmpty() ? nullptr : file.constData());
}

} // namespace platform::trust
