#pragma once
// Signatures of update packages: Ed25519 (libsodium) by the publisher's key.
//
// The publisher signs the UTF-8 text  version + "\n" + sha256Hex(package)  and publishes the Base64 of the
// 64-byte detached signature as the version record's "signature". The program holds the Base64 of the
// 32-byte public key (setting SONVIRE_UPDATE_KEY) and checks a downloaded package with verify().
#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::signature {

struct KeyPair
{
    QByteArray publicKey; // 32 raw bytes
    QByteArray secretKey; // 64 raw bytes (libsodium's form: seed followed by the public key)
};

// A fresh random key pair.
KeyPair keypair();

// Lower-case hexadecimal SHA-256 of the file's bytes, read in pieces (memory does not grow with the file).
// nullopt when the file cannot be opened or read; `error` then says why.
std::optional<QString> sha256Hex(const QString &filePath, QString *error = nullptr);

// The signed text: version, a line feed, the file's hash; UTF-8.
QByteArray message(const QString &version, const QString &fileHash);

// Base64 of the detached signature of message(version, fileHash). `secretKey` must hold 64 bytes; an empty
// result otherwise.
QString sign(const QByteArray &secretKey, const QString &version, const QString &fileHash);

// Strict Base64 decoding of a key: nullopt unless the text is valid Base64 of exactly `size` bytes.
std::optional<QByteArray> decodeKey(const QString &base64, int size);

enum class Verdict {
    Valid,
    MissingKey,         // no public key configured
    MalformedKey,       // the public key is not Base64 of 32 bytes
    MissingSignature,   // the record has no (or an empty) signature
    MalformedSignature, // not Base64 of 64 bytes
    Mismatch,           // made by another key, for another version, or the package was changed
};

struct Verification
{
    Verdict verdict = Verdict::Mismatch;
    QString reason; // English, for a log line; empty when valid
    bool ok() const { return verdict == Verdict::Valid; }
};

// Checks `signatureBase64` (empty: missing) against the package hash `fileHash` and `version`.
Verification verify(const QString &publicKeyBase64, const QString &version, const QString &fileHash,
                    const QString &signatureBase64);

} // namespace platform::signature
