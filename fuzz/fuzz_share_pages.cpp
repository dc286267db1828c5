// The share-link resolver's readers: the frame sources of a share page, the form values of a frame page and
// the file address of an ajax answer. The two page readers are checked against a matcher written here with
// plain string search (the patterns are fixed texts joined by lazy groups that stop at a line feed), the
// answer reader against the JSON members themselves.
//
// First input byte: bits 0-1 choose the reader (3: an answer built from two texts), bit 2 reads the page as
// raw UTF-16 code units (lone surrogates included) instead of UTF-8.
#include "fuzz_support.h"
#include "platform/json.h"
#include "share_link.h"

#include <optional>
#include <vector>

namespace {

struct Match
{
    int start = 0;
    int end = 0;
    QStringList groups;
};

// The leftmost match in `text` of literals[0] (.*?) literals[1] (.*?) ... where no group holds a line feed.
// A lazy group ends at the first occurrence of the next literal after which the rest can still match; since
// a later occurrence leaves less room than an earlier one, that is simply the first occurrence, and a start
// that fails means every later start on the same line fails too.
std::optional<Match> lazyMatch(const QString &text, int from, const QStringList &literals)
{
    int s = text.indexOf(literals.at(0), from);
    while (s >= 0) {
        int lineEnd = text.indexOf(QLatin1Char('\n'), s);
        if (lineEnd < 0)
            lineEnd = text.size();
        Match m;
        m.start = s;
        int at = s + literals.at(0).size();
        bool ok = at <= lineEnd;
        for (int i = 1; ok && i < literals.size(); ++i) {
            const int next = text.indexOf(literals.at(i), at);
            // The literals hold no line feed, so one that starts on this line and ends past it cannot be.
            if (next < 0 || next + literals.at(i).size() > lineEnd) {
                ok = false;
                break;
            }
            m.groups.append(text.mid(at, next - at));
            at = next + literals.at(i).size();
        }
        if (ok) {
            m.end = at;
            return m;
        }
        s = text.indexOf(literals.at(0), lineEnd);
    }
    return std::nullopt;
}

const QStringList kFrame = {QStringLiteral("<iframe class=\"ifr2\" name=\""), QStringLiteral("\" src=\""),
                            QStringLiteral("\" frameborder=\"0\" scrolling=\"no\"></iframe>")};
const QStringList kValues = {QStringLiteral("action':'"), QStringLiteral("','signs':"),
                             QStringLiteral(",'sign':'"), QStringLiteral("','ves':1")};

void checkFrameSources(const QString &page)
{
    const QStringList sources = frame_sources(page);

    FUZZ_CHECK(sources.size() <= page.count(QLatin1String("<iframe")));
    for (const QString &src : sources) {
        FUZZ_CHECK(!src.contains(QLatin1Char('\n')));
        FUZZ_CHECK(page.contains(src));
    }

    // Text that is not valid UTF-16 (a lone surrogate; never the case for a decoded page) matches nothing.
    QStringList expected;
    int from = 0;
    while (page.isValidUtf16()) {
        const std::optional<Match> m = lazyMatch(page, from, kFrame);
        if (!m)
            break;
        expected.append(m->groups.at(1));
        from = m->end;
    }
    FUZZ_CHECK(sources == expected);
}

void checkFrameValues(const QString &page)
{
    QString missing;
    const std::optional<FrameValues> values = frame_values(page, &missing);
    FUZZ_CHECK(frame_values(page, nullptr).has_value() == values.has_value());

    const int at = page.indexOf(QLatin1String("action"));
    if (at < 0) {
        FUZZ_CHECK(!values);
        FUZZ_CHECK(missing == QLatin1String("has no \"action\""));
        return;
    }
    // From the first "action" to the end, less the last character (both halves of a surrogate pair).
    int drop = 1;
    if (page.size() - at >= 2 && page.back().isLowSurrogate() && page.at(page.size() - 2).isHighSurrogate())
        drop = 2;
    const QString cut = page.mid(at, page.size() - at - drop);

    const std::optional<Match> m = cut.isValidUtf16() ? lazyMatch(cut, 0, kValues) : std::nullopt;
    FUZZ_CHECK(values.has_value() == m.has_value());
    if (!values) {
        FUZZ_CHECK(missing == QLatin1String("has no action and sign values"));
        return;
    }
    FUZZ_CHECK(!values->action.contains(QLatin1Char('\n')));
    FUZZ_CHECK(!values->sign.contains(QLatin1Char('\n')));
    FUZZ_CHECK(cut.contains(kValues.at(0) + values->action + kValues.at(1)));
    FUZZ_CHECK(cut.contains(kValues.at(2) + values->sign + kValues.at(3)));
    FUZZ_CHECK(values->action == m->groups.at(0));
    FUZZ_CHECK(values->sign == m->groups.at(2));
}

// The text of a string member, nullopt when absent or of another type.
std::optional<QString> member(const platform::json::Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const std::string &utf8 = it->get_ref<const std::string &>();
    return QString::fromUtf8(utf8.data(), int(utf8.size()));
}

void checkFileAddress(const QByteArray &answer)
{
    QString missing;
    const std::optional<QString> address = file_address(answer, &missing);
    FUZZ_CHECK(file_address(answer, nullptr) == address);

    platform::json::Failure why = platform::json::Failure::NotJson;
    const std::optional<platform::json::Json> json = platform::json::parse(answer, &why);
    if (!json || !json->is_object()) {
        FUZZ_CHECK(!address);
        // Text that opens more levels than the bound is refused as such, JSON or not.
        FUZZ_CHECK(missing == (!json && why == platform::json::Failure::TooDeep
                                   ? platform::json::describe(why) + QLatin1Char('.')
                                   : QStringLiteral("is not a JSON object.")));
        return;
    }
    const std::optional<QString> dom = member(*json, "dom");
    const std::optional<QString> url = member(*json, "url");
    if (dom && url) {
        FUZZ_CHECK(address == *dom + QLatin1String("/file/") + *url);
        FUZZ_CHECK(missing.isEmpty());
    } else {
        FUZZ_CHECK(!address);
        FUZZ_CHECK(missing ==
                   (dom ? QLatin1String("has no text \"url\".") : QLatin1String("has no text \"dom\".")));
    }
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
    const uint8_t mode = in.byte();
    if ((mode & 3) == 3) {
        // An answer as the service builds one: "dom" and "url" texts, maybe another member between them.
        platform::json::Json answer = platform::json::Json::object();
        answer["zt"] = 1;
        answer["dom"] = fuzz::utf16(in.piece()).toStdString();
        if (mode & 8)
            answer["inf"] = fuzz::utf16(in.piece()).toStdString();
        answer["url"] = fuzz::utf16(in.piece()).toStdString();
        checkFileAddress(QByteArray::fromStdString(answer.dump()));
        return 0;
    }
    const QByteArray bytes = in.rest();
    if ((mode & 3) == 2) {
        checkFileAddress(bytes);
        return 0;
    }
    const QString page = (mode & 4) ? fuzz::utf16(bytes) : QString::fromUtf8(bytes.constData(), bytes.size());
    if ((mode & 3) == 0)
        checkFrameSources(page);
    else
        checkFrameValues(page);
    return 0;
}
