#include "platform/json.h"

namespace platform::json {

namespace {

// Whether brackets outside strings open more than `bound` levels at some point. Exact for valid JSON; for
// other text the answer does not matter, since the parser refuses it anyway.
bool nestsDeeper(const QByteArray &text, int bound)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > bound)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<Json> parse(const QByteArray &text, Failure *failure)
{
    if (nestsDeeper(text, kMaxDepth)) {
        if (failure)
            *failure = Failure::TooDeep;
        return std::nullopt;
    }
    Json value = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (value.is_discarded()) {
        if (failure)
            *failure = Failure::NotJson;
        return std::nullopt;
    }
    return value;
}

QString describe(Failure failure)
{
    return failure == Failure::TooDeep ? QStringLiteral("nests deeper than %1 levels").arg(kMaxDepth)
                                       : QStringLiteral("is not valid JSON");
}

namespace {

void write(const Json &value, std::string &out)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            out += Json(it.key()).dump(-1, ' ', true);
            out += ": ";
            write(it.value(), out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!first)
                out += ", ";
            first = false;
            write(element, out);
        }
        out += ']';
    } else {
        // ensure_ascii: every character outside ASCII as \u escapes of UTF-16 code units.
        out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

} // namespace

QByteArray writeRecord(const Json &value)
{
    std::string out;
    write(value, out);
    return QByteArray::fromStdString(out);
}

std::optional<QString> text(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string &>());
}

QString toQString(const Json &value)
{
    return text(value).value_or(QString());
}

} // namespace platform::json
