#include "downloader/FileNamePattern.h"

#include "downloader/MusicRow.h"
#include "platform/files.h"

#include <QRegularExpression>
#include <QVector>

namespace file_name_pattern {

namespace {

// The song and lyrics files share their stem; both extensions are this long.
constexpr int kExtensionUnits = 4;

enum class Kind { Text, Title, Artist, Index };

struct Segment
{
    Kind kind = Kind::Text;
    QString text; // Kind::Text only
};

using Part = QVector<Segment>;

struct Parsed
{
    QVector<Part> parts;
    QString problem;
};

// Nothing a file system can name: empty, or only dots and blanks ("..", ".", " "), which Windows trims away.
bool unnameable(const QString &part)
{
    for (const QChar c : part)
        if (c != QLatin1Char('.') && c != QLatin1Char(' '))
            return false;
    return true;
}

Parsed parse(const QString &pattern)
{
    Parsed out;
    if (pattern.startsWith(QLatin1Char('/')) || pattern.startsWith(QLatin1Char('\\')) ||
        QRegularExpression(QStringLiteral("^[A-Za-z]:")).match(pattern).hasMatch()) {
        out.problem = QStringLiteral("it is an absolute path");
        return out;
    }
    static const QRegularExpression token(QStringLiteral("\\{([^{}]*)\\}"));
    bool anyToken = false;
    for (const QString &text : pattern.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
        Part part;
        QString literal; // the part's text without its tokens, as the file system would see it
        int at = 0;
        auto it = token.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedStart() > at)
                part.append({Kind::Text, text.mid(at, m.capturedStart() - at)});
            const QString name = m.captured(1);
            if (name == QLatin1String("title"))
                part.append({Kind::Title, {}});
            else if (name == QLatin1String("artist"))
                part.append({Kind::Artist, {}});
            else if (name == QLatin1String("index"))
                part.append({Kind::Index, {}});
            else {
                out.problem = QStringLiteral("it names the unknown token {%1}").arg(name);
                return out;
            }
            anyToken = true;
            at = m.capturedEnd();
        }
        if (at < text.size())
            part.append({Kind::Text, text.mid(at)});
        bool tokenInPart = false;
        for (const Segment &s : part) {
            if (s.kind == Kind::Text)
                literal += platform::files::removeForbiddenChars(s.text);
            else
                tokenInPart = true;
        }
        if (!tokenInPart && unnameable(literal)) {
            out.problem = text.isEmpty() ? QStringLiteral("it has an empty part")
                                         : QStringLiteral("it has the part \"%1\"").arg(text);
            return out;
        }
        out.parts.append(part);
    }
    if (!anyToken)
        out.problem = QStringLiteral("it names no token");
    return out;
}

// The longest start of `text` that takes at most `room` units of a file name; never splits a character.
QString fitStart(const QString &text, int room)
{
    int used = 0;
    int cut = 0;
    for (int i = 0; i < text.size();) {
        const int len =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const int units = platform::files::fileNameUnits(text.mid(i, len));
        if (used + units > room)
            break;
        used += units;
        i += len;
        cut = i;
    }
    return text.left(cut);
}

// One part for `row`, within `room` units: cut in its title when it holds the title once, so that the rest
// (" - <artist>" in the default) stays whole where it fits, else at its end.
QString render(const Part &part, const MusicRow &row, const QString &index, int room)
{
    const QString title = platform::files::removeForbiddenChars(row.title);
    QString before;
    QString after;
    int titles = 0;
    for (const Segment &s : part) {
        QString value;
        switch (s.kind) {
        case Kind::Text:
            value = platform::files::removeForbiddenChars(s.text);
            break;
        case Kind::Title:
            ++titles;
            if (titles == 1)
                continue;
            value = title;
            break;
        case Kind::Artist:
            value = platform::files::removeForbiddenChars(row.author);
            break;
        case Kind::Index:
            value = index;
            break;
        }
        (titles == 0 ? before : after) += value;
    }
    QString whole = titles ? before + title + after : before;
    if (platform::files::fileNameUnits(whole) <= room)
        return whole;
    if (titles == 1) {
        const QString cutTitle = fitStart(title, room - platform::files::fileNameUnits(before) -
                                                     platform::files::fileNameUnits(after));
        if (!cutTitle.isEmpty())
            return before + cutTitle + after;
    }
    return fitStart(whole, room);
}

// The part as Windows keeps it (platform::files::windowsName), still within `room`: a device name's "_" may
// need one unit more, and a cut may leave a dot or a blank at the end.
QString keptPart(const Part &part, const MusicRow &row, const QString &index, int room)
{
    QString name = platform::files::windowsName(render(part, row, index, room));
    while (platform::files::fileNameUnits(name) > room)
        name = platform::files::windowsName(fitStart(name, room));
    return name;
}

} // namespace

QString problem(const QString &pattern)
{
    return parse(pattern).problem;
}

int indexWidth(int rows)
{
    return int(QString::number(qMax(1, rows)).size());
}

QString stem(const QString &pattern, const MusicRow &row, int place, int width, QString *why)
{
    const Parsed parsed = parse(pattern);
    if (!parsed.problem.isEmpty()) {
        if (why)
            *why = parsed.problem;
        return QString();
    }
    const QString index = QStringLiteral("%1").arg(place, width, 10, QLatin1Char('0'));
    QStringList parts;
    for (int i = 0; i < parsed.parts.size(); ++i) {
        const bool last = i == parsed.parts.size() - 1;
        const int room = platform::files::kMaxFileNameUnits - (last ? kExtensionUnits : 0);
        const QString part = keptPart(parsed.parts[i], row, index, room);
        if (unnameable(part)) {
            if (why)
                *why = part.isEmpty()
                           ? QStringLiteral("its part %1 comes out empty").arg(i + 1)
                           : QStringLiteral("its part %1 comes out as \"%2\"").arg(i + 1).arg(part);
            return QString();
        }
        parts.append(part);
    }
    return parts.join(QLatin1Char('/'));
}

} // namespace file_name_pattern
