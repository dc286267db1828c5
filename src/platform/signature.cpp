#include "platform/signature.h"

#include <QFile>

#include <sodium.h>

#include <mutex>

namespace platform::signature {

namespace {

void init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            qFatal("libsodium cannot be initialised");
    });
}

std::optional<QByteArray> decodeStrict(const QString &base64)
{
    const QByteArray latin = base64.trimmed().toLatin1();
    // Base64 is ASCII only; toLatin1 would turn anything else into "?", which the decoder rejects anyway.
    const auto result = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    // Canonical form only: the text must be exactly what encoding the bytes gives (padding included).
    if (result.decoded.toBase64() != latin)
        return std::nullopt;
    return result.decoded;
}

} // namespace

KeyPair keypair()
{
    init();
    KeyPair pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

std::optional<QString> sha256Hex(const QString &filePath, QString *error)
{
    init();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) {
            if (error)
                *error = file.errorString();
            return std::nullopt;
        }
        if (n == 0)
            break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()),
                                  static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

QByteArray message(const QString &version, const QString &fileHash)
{
    return version.toUtf8() + '\n' + fileHash.toUtf8();
}

QString sign(const QByteArray &secretKey, const QString &version, const QString &fileHash)
{
    init();
    if (secretKey.size() != static_cast<int>(crypto_sign_SECRETKEYBYTES))
        return {};
    const QByteArray text = message(version, fileHash);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(text.constData()),
                         static_cast<unsigned long long>(text.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return QString::fromLatin1(signature.toBase64());
}

std::optional<QByteArray> decodeKey(const QString &base64, int size)
{
    auto bytes = decodeStrict(base64);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

Verification verify(const QString &publicKeyBase64, const QString &version, const QString &fileHash,
                    const QString &signatureBase64)
{
    init();
    if (publicKeyBase64.trimmed().isEmpty())
        return {Verdict::MissingKey, QStringLiteral("no public key is configured")};
    const auto key = decodeKey(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
    if (!key)
        return {Verdict::MalformedKey, QStringLiteral("the public key is not Base64 of 32 bytes")};
    if (signatureBase64.trimmed().isEmpty())
        return {Verdict::MissingSignature, QStringLiteral("the version record has no signature")};
    const auto signature = decodeKey(signatureBase64, crypto_sign_BYTES);
    if (!signature)
        return {Verdict::MalformedSignature, QStringLiteral("the signature is not Base64 of 64 bytes")};
    const QByteArray text = message(version, fileHash);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature->constData()),
                                    reinterpret_cast<const unsigned char *>(text.constData()),
                                    static_cast<unsigned long long>(text.size()),
                                    reinterpret_cast<const unsigned char *>(key->constData())) != 0)
        return {Verdict::Mismatch, QStringLiteral("the signature does not match the package, the version "
                                                  "or the update key")};
    return {Verdict::Valid, {}};
}

} // namespace platform::signature
