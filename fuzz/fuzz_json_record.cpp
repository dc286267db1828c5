// The JSON record writer: its output is pure ASCII, reads back to the same value (members in the same order),
// and is nlohmann's compact ASCII form with one blank after every "," and ":" outside strings.
#include "fuzz_support.h"
#include "platform/json.h"

#include <map>
#include <string>

using platform::json::Json;

namespace {

// The expected text, made independently of the writer: blanks inserted into the compact dump.
std::string spaced(const std::string &compact)
{
    std::string out;
    bool inString = false;
    bool escaped = false;
    for (const char c : compact) {
        out += c;
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ',' || c == ':') {
            out += ' ';
        }
    }
    return out;
}

void checkWritten(const Json &value)
{
    const QByteArray written = platform::json::writeRecord(value);
    for (const char c : written)
        FUZZ_CHECK(uchar(c) < 0x80);
    FUZZ_CHECK(written.toStdString() == spaced(value.dump(-1, ' ', true, Json::error_handler_t::replace)));
    const std::optional<Json> back = platform::json::parse(written);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == value);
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
    if (in.byte() % 2 == 0) {
        // Any JSON the reader accepts.
        const std::optional<Json> value = platform::json::parse(in.rest());
        if (value)
            checkWritten(*value);
        return 0;
    }
    // A record as the program builds one: text members from QStrings, which may hold lone surrogates.
    Json record = Json::object();
    std::map<std::string, QString> expected; // by member name: the last value given for it
    while (!in.empty() && record.size() < 16) {
        const std::string key = fuzz::utf16(in.piece()).toStdString();
        const QString value = fuzz::utf16(in.piece());
        record[key] = value.toStdString();
        expected[key] = value;
    }
    checkWritten(record);
    // Each text reads back as the text Qt's UTF-8 conversion makes of it (a lone surrogate becomes "?").
    const std::optional<Json> back = platform::json::parse(platform::json::writeRecord(record));
    FUZZ_CHECK(back->size() == expected.size());
    for (const auto &[key, value] : expected) {
        const auto it = back->find(key);
        FUZZ_CHECK(it != back->end());
        const QByteArray utf8 = value.toUtf8();
        // (QString::fromUtf8(QByteArray) of Qt 5 would stop at a NUL; the length is given for that reason.)
        FUZZ_CHECK(platform::json::text(*it) == QString::fromUtf8(utf8.constData(), utf8.size()));
    }
    return 0;
}
