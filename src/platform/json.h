#pragma once
// JSON on nlohmann/json. ordered_json keeps members in the order received or inserted, and keeps a number
// apart from a string and false apart from null.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace platform::json {

using Json = nlohmann::ordered_json;

// How deep outside JSON may nest (an object or array is one level). Deeper text is refused before it is read,
// so nothing that walks a parsed value (the record writer, the lookup's conversion to QVariant) recurses
// further than this, on any thread's stack.
constexpr int kMaxDepth = 64;

enum class Failure { NotJson, TooDeep };

// Parses UTF-8 JSON text; nullopt when it is not valid JSON or nests deeper than kMaxDepth, with the reason
// in `failure` when given.
std::optional<Json> parse(const QByteArray &text, Failure *failure = nullptr);

// The reason as the end of an English sentence: "is not valid JSON", "nests deeper than 64 levels".
QString describe(Failure failure);

// Writes JSON with ", " between members and elements, ": " after keys, and every character outside ASCII as
// \u escapes of UTF-16 code units (surrogate pairs included); the rest uses the standard JSON escapes.
QByteArray writeRecord(const Json &value);

// The text of a string value; nullopt for any other type.
std::optional<QString> text(const Json &value);

// Converts a string value to QString (UTF-8); other types give an empty string.
QString toQString(const Json &value);

} // namespace platform::json
