// The form encoder of the lookup request: only the allowed bytes come out, every byte is encoded the one
// way the rule gives, and the output decodes back to the UTF-8 bytes of the input. Also the HTTP client's
// address cleaning (encodeIllegalUrlChars), which sends addresses taken from answers: nothing that cannot
// stand in an address comes out, and everything that can goes out unchanged.
#include "fuzz_support.h"
#include "platform/form.h"
#include "platform/http.h"

#include <cstring>

#include <QList>
#include <QPair>

namespace {

bool unreserved(uchar b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~';
}

int hexValue(uchar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower-case digits are not the rule's
}

// Decodes `encoded`, checking on the way that it is the canonical encoding.
QByteArray decodeStrict(const QByteArray &encoded)
{
    QByteArray out;
    for (int i = 0; i < encoded.size(); ++i) {
        const auto c = uchar(encoded[i]);
        if (unreserved(c)) {
            out.append(char(c));
        } else if (c == '+') {
            out.append(' ');
        } else {
            FUZZ_CHECK(c == '%');
            FUZZ_CHECK(i + 2 < encoded.size()); // a whole escape, not cut off
            const int hi = hexValue(uchar(encoded[i + 1]));
            const int lo = hexValue(uchar(encoded[i + 2]));
            FUZZ_CHECK(hi >= 0 && lo >= 0);
            const auto b = uchar(hi * 16 + lo);
            // A byte that has a literal form (or "+") is never escaped.
            FUZZ_CHECK(!unreserved(b) && b != ' ');
            out.append(char(b));
            i += 2;
        }
    }
    return out;
}

void checkValue(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    const QByteArray encoded = platform::form::encodeValue(value);
    FUZZ_CHECK(decodeStrict(encoded) == utf8);
    // Text that survives UTF-8 (no lone surrogate) comes back as the same text.
    if (QString::fromUtf8(utf8) == value)
        FUZZ_CHECK(QString::fromUtf8(decodeStrict(encoded)) == value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    switch (in.byte() % 4) {
    case 0: // bytes as UTF-8, invalid sequences included
        checkValue(QString::fromUtf8(in.rest()));
        break;
    case 1: // raw UTF-16 code units, lone surrogates included
        checkValue(fuzz::utf16(in.rest()));
        break;
    case 3: { // an address
        const QString url = QString::fromUtf8(in.rest());
        const QByteArray utf8 = url.toUtf8();
        const QByteArray out = platform::encodeIllegalUrlChars(url);
        auto illegal = [](uchar b) { return b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}", b); };
        int i = 0;
        for (const char c : utf8) {
            const auto b = uchar(c);
            FUZZ_CHECK(i < out.size());
            if (illegal(b)) {
                FUZZ_CHECK(out.mid(i, 3) == '%' + QByteArray(1, c).toHex().toUpper());
                i += 3;
            } else {
                FUZZ_CHECK(uchar(out[i]) == b); // "%" and "+" included
                ++i;
            }
        }
        FUZZ_CHECK(i == out.size());
        for (const char c : out)
            FUZZ_CHECK(!illegal(uchar(c)));
        break;
    }
    default: { // several fields: "k1=v1&k2=v2" splits back into the same fields
        QList<QPair<QString, QString>> fields;
        while (!in.empty() && fields.size() < 16) {
            const QString key = QString::fromUtf8(in.piece());
            const QString value = QString::fromUtf8(in.piece());
            fields.append(qMakePair(key, value));
        }
        const QByteArray body = platform::form::encode(fields);
        if (fields.isEmpty()) {
            FUZZ_CHECK(body.isEmpty());
            break;
        }
        const QList<QByteArray> parts = body.split('&');
        FUZZ_CHECK(parts.size() == fields.size());
        for (int i = 0; i < parts.size(); ++i) {
            const QList<QByteArray> kv = parts[i].split('=');
            FUZZ_CHECK(kv.size() == 2);
            FUZZ_CHECK(decodeStrict(kv[0]) == fields[i].first.toUtf8());
            FUZZ_CHECK(decodeStrict(kv[1]) == fields[i].second.toUtf8());
        }
        break;
    }
    }
    return 0;
}
