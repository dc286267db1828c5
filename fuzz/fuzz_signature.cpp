// The package signature check (platform::signature): the version record's "signature" and the update key
// are outside input. Properties: a key or signature text is accepted only as the canonical padded Base64 of
// exactly the right number of bytes, and every such text of some bytes is accepted; a package is valid only
// with the one signature the publisher's key made for this version and this package hash.
#include "fuzz_support.h"
#include "platform/signature.h"

using namespace platform::signature;

namespace {

KeyPair publisher;
KeyPair other;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLogging();
    publisher = keypair();
    other = keypair();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t control = in.byte();
    switch (control % 3) {
    case 0: { // any text as a key
        const QString text = QString::fromUtf8(in.rest());
        const int n = (control & 0x80) ? 64 : 32;
        const std::optional<QByteArray> key = decodeKey(text, n);
        if (key) {
            FUZZ_CHECK(key->size() == n);
            FUZZ_CHECK(QString::fromLatin1(key->toBase64()) == text.trimmed());
        }
        break;
    }
    case 1: { // the Base64 of some bytes, blanks around it: accepted exactly when it has the right size
        const QByteArray bytes = in.rest();
        const QString text =
            QStringLiteral(" ") + QString::fromLatin1(bytes.toBase64()) + QStringLiteral("\n");
        const std::optional<QByteArray> key = decodeKey(text, 32);
        FUZZ_CHECK(key.has_value() == (bytes.size() == 32));
        if (key)
            FUZZ_CHECK(*key == bytes);
        break;
    }
    default: { // a signature made by the publisher, then changed by the input
        const QString version = QString::fromUtf8(in.piece(16));
        const QString hash = QString::fromLatin1(in.piece(64).toHex());
        const QString good = sign(publisher.secretKey, version, hash);
        const QString publicKey = QString::fromLatin1(publisher.publicKey.toBase64());
        FUZZ_CHECK(verify(publicKey, version, hash, good).ok());
        // The other key, another version, another hash: never valid.
        FUZZ_CHECK(!verify(QString::fromLatin1(other.publicKey.toBase64()), version, hash, good).ok());
        FUZZ_CHECK(!verify(publicKey, version + QLatin1Char('.'), hash, good).ok());
        FUZZ_CHECK(!verify(publicKey, version, hash + QLatin1Char('0'), good).ok());
        // A changed signature text: valid only when it still decodes to the very same bytes.
        QByteArray changed = good.toLatin1();
        while (!in.empty()) {
            const int at = changed.isEmpty() ? 0 : in.byte() % changed.size();
            const uint8_t edit = in.byte();
            if (edit & 0x80 && !changed.isEmpty())
                changed.remove(at, 1);
            else
                changed.insert(at, char(edit & 0x7F));
            if (changed.size() > 200)
                break;
        }
        const Verification v = verify(publicKey, version, hash, QString::fromLatin1(changed));
        const std::optional<QByteArray> decoded = decodeKey(QString::fromLatin1(changed), 64);
        const std::optional<QByteArray> original = decodeKey(good, 64);
        FUZZ_CHECK(v.ok() == (decoded && *decoded == *original));
        FUZZ_CHECK(v.ok() == v.reason.isEmpty());
        break;
    }
    }
    return 0;
}
