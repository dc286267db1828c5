// Package signatures: the file digest, the signed text, and which signatures verify.
#include "platform/signature.h"
#include "support/support.h"

#include <QCryptographicHash>
#include <QtTest>

#include <openssl/evp.h>

using platform::signature::Verdict;

Q_DECLARE_METATYPE(Verdict)

namespace {

// Verifies with OpenSSL, so the format (detached Ed25519 over exactly these bytes) is checked by a second
// implementation rather than by the one that signed.
bool opensslVerifies(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
        static_cast<size_t>(publicKey.size()));
    if (!key)
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                     static_cast<size_t>(signature.size()),
                                     reinterpret_cast<const unsigned char *>(message.constData()),
                                     static_cast<size_t>(message.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

} // namespace

class TestSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sha256OfFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // empty: compare with QCryptographicHash
        QTest::newRow("empty") << QByteArray()
                               << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc")
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        // Longer than one read, and not a multiple of it.
        QByteArray big;
        for (int i = 0; i < 200001; ++i)
            big.append(char(i * 7 % 251));
        QTest::newRow("several pieces") << big << QString();
    }
    void sha256OfFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        if (expected.isEmpty())
            expected =
                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        support::TempFolder folder;
        QVERIFY(folder.write("p.zip", content));
        QCOMPARE(platform::signature::sha256Hex(folder.filePath("p.zip")), std::optional<QString>(expected));
    }

    void sha256OfMissingFileSaysWhy()
    {
        support::TempFolder folder;
        QString error;
        QVERIFY(!platform::signature::sha256Hex(folder.filePath("none.zip"), &error));
        QVERIFY(!error.isEmpty());
    }

    void signedTextIsVersionLineFeedHash()
    {
        const QString hash =
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QCOMPARE(platform::signature::message(QStringLiteral("1.0.3.0"), hash),
                 QByteArray("1.0.3.0\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        const auto pair = platform::signature::keypair();
        QCOMPARE(pair.publicKey.size(), 32);
        QCOMPARE(pair.secretKey.size(), 64);
        const QString signature = platform::signature::sign(pair.secretKey, QStringLiteral("1.0.3.0"), hash);
        const auto raw =
            QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(raw);
        QCOMPARE(raw.decoded.size(), 64);
        QVERIFY(opensslVerifies(pair.publicKey, platform::signature::message(QStringLiteral("1.0.3.0"), hash),
                                raw.decoded));
        QVERIFY(!opensslVerifies(pair.publicKey,
                                 platform::signature::message(QStringLiteral("1.0.3.1"), hash), raw.decoded));
    }

    // Each state of a signature against the configured key.
    void verify_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("valid") << "valid" << Verdict::Valid;
        QTest::newRow("tampered package byte") << "tampered" << Verdict::Mismatch;
        QTest::newRow("other key") << "other key" << Verdict::Mismatch;
        QTest::newRow("other version") << "other version" << Verdict::Mismatch;
        QTest::newRow("flipped signature bit") << "flipped" << Verdict::Mismatch;
        QTest::newRow("missing") << "missing" << Verdict::MissingSignature;
        QTest::newRow("not base64") << "not base64" << Verdict::MalformedSignature;
        QTest::newRow("63 bytes") << "short" << Verdict::MalformedSignature;
        QTest::newRow("unpadded") << "unpadded" << Verdict::MalformedSignature;
        QTest::newRow("no key configured") << "no key" << Verdict::MissingKey;
        QTest::newRow("key of 31 bytes") << "short key" << Verdict::MalformedKey;
    }
    void verify()
    {
        QFETCH(QString, case_);
        QFETCH(Verdict, verdict);
        namespace sig = platform::signature;
        support::TempFolder folder;
        const char bytes[] = "PK\x03\x04 the package";
        QByteArray package(bytes, sizeof bytes - 1);
        QVERIFY(folder.write("p.zip", package));
        const QString hash = *sig::sha256Hex(folder.filePath("p.zip"));
        const sig::KeyPair publisher = sig::keypair();
        QString key = QString::fromLatin1(publisher.publicKey.toBase64());
        QString version = QStringLiteral("1.0.3.0");
        QString signature = sig::sign(publisher.secretKey, version, hash);
        QString checkedHash = hash;

        if (case_ == "tampered") {
            package[10] = char(package[10] ^ 1);
            QVERIFY(folder.write("p.zip", package));
            checkedHash = *sig::sha256Hex(folder.filePath("p.zip"));
        } else if (case_ == "other key") {
            signature = sig::sign(sig::keypair().secretKey, version, hash);
        } else if (case_ == "other version") {
            signature = sig::sign(publisher.secretKey, QStringLiteral("1.0.2.9"), hash);
        } else if (case_ == "flipped") {
            QByteArray raw = QByteArray::fromBase64(signature.toLatin1());
            raw[0] = char(raw[0] ^ 1);
            signature = QString::fromLatin1(raw.toBase64());
        } else if (case_ == "missing") {
            signature.clear();
        } else if (case_ == "not base64") {
            signature = QStringLiteral("这不是签名");
        } else if (case_ == "short") {
            signature = QString::fromLatin1(QByteArray::fromBase64(signature.toLatin1()).left(63).toBase64());
        } else if (case_ == "unpadded") {
            signature.remove(QLatin1Char('='));
        } else if (case_ == "no key") {
            key.clear();
        } else if (case_ == "short key") {
            key = QString::fromLatin1(publisher.publicKey.left(31).toBase64());
        }
        const sig::Verification result = sig::verify(key, version, checkedHash, signature);
        QCOMPARE(result.verdict, verdict);
        QCOMPARE(result.ok(), verdict == Verdict::Valid);
        QCOMPARE(result.reason.isEmpty(), verdict == Verdict::Valid);
    }

    void signRefusesAKeyOfTheWrongSize()
    {
        QVERIFY(platform::signature::sign(QByteArray(32, 'k'), QStringLiteral("1"), QStringLiteral("00"))
                    .isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSignature)
#include "test_signature.moc"
