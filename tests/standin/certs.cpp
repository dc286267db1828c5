// The test certificate authorities, made at run time with OpenSSL: one trusted through SONVIRE_CA_BUNDLE, one
// that nothing trusts, each with a server certificate for 127.0.0.1 and localhost.
#include "certs.h"
#include "standin.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace standin {
namespace {

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertFree
{
    void operator()(X509 *cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate authority: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext, -1) == 1, "add extension");
    X509_EXTENSION_free(ext);
}

constexpr long kDay = 24L * 3600;
constexpr const char *kServerNames = "IP:127.0.0.1,DNS:localhost";

// A certificate for `subjectCn` with `key`, signed by `issuerKey` (self-signed when `issuer` is null), valid
// from `validFrom` to `validTo` seconds from now, a server's for the names `altNames`.
Cert newCert(const char *subjectCn, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey, long serial, bool isCa,
             long validFrom = -kDay, long validTo = 2L * 365 * kDay, const char *altNames = kServerNames)
{
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from a day ago by default, so a clock slightly off does not matter.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validTo);
    X509_set_pubkey(cert.get(), key);

    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Sonvire tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(subjectCn),
                               -1, -1, 0);
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

QByteArray certPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(size));
    BIO_free(bio);
    return pem;
}

QByteArray keyPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(size));
    BIO_free(bio);
    return pem;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size(),
          "writing a PEM file");
}

struct Authorities
{
    QTemporaryDir dir{QDir::tempPath() + "/sonvire-ca-XXXXXX"};
    Identity trusted;
    Identity untrusted;
    Identity expired;    // the trusted authority's, ended yesterday
    Identity wrongName;  // the trusted authority's, for another host
    Identity selfSigned; // a server's own, signed by nobody else
    QString caFile;
    QString untrustedCaFile;
};

Identity writeIdentity(const QString &dir, const QString &stem, X509 *server, EVP_PKEY *serverKey)
{
    Identity id;
    id.certPem = certPem(server);
    id.keyPem = keyPem(serverKey);
    id.certFile = dir + "/" + stem + "-server.pem";
    id.keyFile = dir + "/" + stem + "-server-key.pem";
    writeFile(id.certFile, id.certPem);
    writeFile(id.keyFile, id.keyPem);
    return id;
}

// An authority and its server's identity; with `flawed`, that authority's flawed identities too.
Identity makeIdentity(const QString &dir, const QString &stem, const char *caName, long serial,
                      QString *caPath, Authorities *flawed = nullptr)
{
    Key caKey = newKey();
    Cert ca = newCert(caName, caKey.get(), nullptr, caKey.get(), serial, true);
    *caPath = dir + "/" + stem + "-ca.pem";
    writeFile(*caPath, certPem(ca.get()));
    Key serverKey = newKey();
    Cert server = newCert("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), serial + 1, false);
    if (flawed) {
        Cert expired =
            newCert("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), serial + 2, false, -2 * kDay, -kDay);
        flawed->expired = writeIdentity(dir, stem + "-expired", expired.get(), serverKey.get());
        Cert wrongName = newCert("songs.example", serverKey.get(), ca.get(), caKey.get(), serial + 3, false,
                                 -kDay, 2L * 365 * kDay, "DNS:songs.example");
        flawed->wrongName = writeIdentity(dir, stem + "-wrong-name", wrongName.get(), serverKey.get());
        Cert selfSigned = newCert("127.0.0.1", serverKey.get(), nullptr, serverKey.get(), serial + 4, false);
        flawed->selfSigned = writeIdentity(dir, stem + "-self-signed", selfSigned.get(), serverKey.get());
    }
    return writeIdentity(dir, stem, server.get(), serverKey.get());
}

const Authorities &authorities()
{
    static Authorities *made = [] {
        auto *a = new Authorities;
        check(a->dir.isValid(), "temporary folder");
        a->trusted = makeIdentity(a->dir.path(), "trusted", "Sonvire test authority", 1000, &a->caFile, a);
        a->untrusted = makeIdentity(a->dir.path(), "untrusted", "Sonvire untrusted authority", 2000,
                                    &a->untrustedCaFile);
        return a;
    }();
    return *made;
}

// Removes the folder at exit; the authorities themselves live as long as the process.
struct Cleanup
{
    ~Cleanup()
    {
        if (used)
            QDir(authorities().dir.path()).removeRecursively();
    }
    bool used = false;
} cleanup;

const Authorities &use()
{
    const Authorities &a = authorities();
    cleanup.used = true;
    return a;
}

} // namespace

const Identity &serverIdentity(bool trusted)
{
    return trusted ? use().trusted : use().untrusted;
}

const Identity &flawedIdentity(Flaw flaw)
{
    switch (flaw) {
    case Flaw::Expired:
        return use().expired;
    case Flaw::WrongName:
        return use().wrongName;
    case Flaw::SelfSigned:
        return use().selfSigned;
    }
    return use().untrusted;
}

QString caFile()
{
    return use().caFile;
}

QString untrustedCaFile()
{
    return use().untrustedCaFile;
}

void trustTestCa()
{
    qputenv("SONVIRE_CA_BUNDLE", QFile::encodeName(caFile()));
}

bool writeCaFile(const QString &path)
{
    QFile::remove(path);
    return QFile::copy(caFile(), path);
}

} // namespace standin
