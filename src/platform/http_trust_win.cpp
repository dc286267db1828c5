// Windows: the system's root store, as browsers trust it, plus the extra file, read into one OpenSSL store
// per process (curl is built with OpenSSL and without a bundle of its own).
//
// curl's own reading of the root store (CURLSSLOPT_NATIVE_CA) reads it again for every connection, and curl
// keeps no store across connections then (CURLOPT_CA_CACHE_TIMEOUT leaves such a store out): 35 to 40 ms a
// connection under Wine (149 roots), which made the playlist import's connections miss their 5-second
// handshake bound once several ran at once. So the store is built here once, again only if the extra file's
// setting changes, and shared by every connection, which OpenSSL allows; it is verified as curl verifies a
// store of its own.
#include "platform/http_trust.h"

#include <QFile>
#include <windows.h>

#include <wincrypt.h> // after windows.h, which it needs

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <set>

namespace platform::trust {

namespace {

struct TrustStore
{
    std::mutex mutex;
    X509_STORE *store = nullptr;
    QString extra; // the extra file the store was built with

    // Read by Qt, so that any path opens (a Chinese one too), then parsed from memory.
    static bool addPemFile(X509_STORE *store, const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray pem = file.readAll();
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        if (!bio)
            return false;
        int added = 0;
        while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, cert) == 1)
                ++added;
            X509_free(cert);
        }
        ERR_clear_error(); // the read loop ends with an "end of file" error
        BIO_free(bio);
        return added > 0;
    }

    static void addWindowsRoots(X509_STORE *store)
    {
        HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
        if (!roots)
            return;
        PCCERT_CONTEXT context = nullptr;
        while ((context = CertEnumCertificatesInStore(roots, context)) != nullptr) {
            const unsigned char *der = context->pbCertEncoded;
            if (X509 *cert = d2i_X509(nullptr, &der, long(context->cbCertEncoded))) {
                X509_STORE_add_cert(store, cert); // a duplicate is refused, which is fine
                X509_free(cert);
            }
        }
        CertCloseStore(roots, 0);
        ERR_clear_error();
    }

    static X509_STORE *build(const QString &extraPath)
    {
        X509_STORE *s = X509_STORE_new();
        if (!s)
            return nullptr;
        addWindowsRoots(s);
        if (!extraPath.isEmpty() && !addPemFile(s, extraPath)) {
            ERR_clear_error();
            X509_STORE_free(s);
            return nullptr;
        }
        // The flags curl sets on a store of its own when it verifies the peer.
        X509_STORE_set_flags(s, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        return s;
    }

    // Installs the store in a new TLS context; false when the extra file cannot be read.
    bool install(SSL_CTX *context, const QString &extraPath)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!store || extra != extraPath) {
            X509_STORE *fresh = build(extraPath);
            if (!fresh)
                return false;
            X509_STORE_free(store); // contexts that use the old one hold references of their own
            store = fresh;
            extra = extraPath;
        }
        SSL_CTX_set1_cert_store(context, store);
        return true;
    }
};

TrustStore &trustStore()
{
    static TrustStore *instance = new TrustStore; // lives to the end of the process
    return *instance;
}

// The extra file's path as the callback is handed it: one lasting copy of each path ever set.
const QString *lasting(const QString &path)
{
    static std::mutex mutex;
    static auto *paths = new std::set<QString>; // lives to the end of the process
    std::lock_guard<std::mutex> lock(mutex);
    return &*paths->insert(path).first;
}

CURLcode useTrustStore(CURL *, void *sslContext, void *extraPath)
{
    const bool ok =
        trustStore().install(static_cast<SSL_CTX *>(sslContext), *static_cast<const QString *>(extraPath));
    return ok ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

} // namespace

void setAuthorities(CURL *curl, const QString &extraFile)
{
    // curl loads no authorities itself; the shared store holds the system's and the extra file's.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useTrustStore);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, lasting(extraFile));
}

} // namespace platform::trust
