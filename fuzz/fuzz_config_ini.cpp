// The reader of config.ini (MainWinodw::config_init) on a real window, offscreen, in a scratch working
// folder. Properties: every key of the table is always in the map, and the two paths are shown in the two
// line edits; every line with "=" gives its key everything after the first "=" (the last line of a key wins,
// the first keeps its place); the file the tool writes back from the map reads back to the same map, so a
// rewrite loses nothing.
#include "MainWinodw.h"
#include "config_ini.h"
#include "fuzz_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>

namespace {

const QString kFolderKey = config_ini::name(config_ini::DownloadFolder);
const QString kPlayerKey = config_ini::name(config_ini::Player);

MainWinodw *window = nullptr;

using Entries = QList<QPair<QString, QString>>;

void writeFile(const QByteArray &bytes)
{
    QFile file(QStringLiteral("config.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

Entries readBack(const QByteArray &bytes)
{
    writeFile(bytes);
    window->config_dic.clear();
    window->config_init();
    const Entries entries = window->config_dic.entries();
    for (const config_ini::Key &key : config_ini::keys())
        FUZZ_CHECK(window->config_dic.contains(config_ini::name(key.setting)));
    FUZZ_CHECK(window->ledit_page1_folder->text() == window->config_dic.value(kFolderKey));
    FUZZ_CHECK(window->ledit_page1_exe->text() == window->config_dic.value(kPlayerKey));
    QStringList keys;
    for (const auto &e : entries) {
        FUZZ_CHECK(!keys.contains(e.first)); // one entry per key
        keys.append(e.first);
    }
    return entries;
}

// The map a file of valid UTF-8 gives by the reading rules. A non-empty line without "=" counts as its
// own key with an empty value: it is kept, so that the next rewrite does not drop it.
Entries expectedFrom(const QString &text)
{
    Entries out;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        if (line.isEmpty())
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? line : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        bool found = false;
        for (auto &e : out)
            if (e.first == key) {
                e.second = value;
                found = true;
            }
        if (!found)
            out.append({key, value});
    }
    return out;
}

// The keys whose defaults the reader appends when a file lacks them.
bool isDefaultKey(const QString &key)
{
    for (const config_ini::Key &row : config_ini::keys())
        if (key == config_ini::name(row.setting))
            return true;
    return false;
}

// What the tool writes from a map.
QByteArray rewriteForm(const Entries &entries)
{
    ConfigMap map;
    for (const auto &e : entries)
        map.insert(e.first, e.second);
    return config_ini::rewriteForm(map);
}

QString valueIn(const Entries &entries, const QString &key, bool *found)
{
    for (const auto &e : entries)
        if (e.first == key) {
            *found = true;
            return e.second;
        }
    *found = false;
    return QString();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::silenceLogging();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        std::abort();
    static QApplication app(*argc, *argv);
    window = new MainWinodw;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::resetLog();
    fuzz::Input in(data, size);
    if (in.byte() % 2 == 0) {
        // Any bytes at all.
        const QByteArray bytes = in.rest();
        const Entries first = readBack(bytes);
        // What a valid UTF-8 file says is what the map holds.
        QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
        QTextCodec::ConverterState state;
        const QString text =
            QTextCodec::codecForName("UTF-8")->toUnicode(body.constData(), body.size(), &state);
        // (A sequence cut off at the end is held back as incomplete rather than counted: invalid too.)
        if (state.invalidChars == 0 && state.remainingChars == 0) {
            // The file's entries in their order, then the defaults of keys it lacks.
            const Entries expected = expectedFrom(text); // song file settings too: values are verbatim
            FUZZ_CHECK(first.mid(0, expected.size()) == expected);
            for (int i = expected.size(); i < first.size(); ++i)
                FUZZ_CHECK(isDefaultKey(first[i].first));
        }
        // Written back, it reads back the same. (Unless the first key starts with U+FEFF: written without a
        // byte-order mark, as the tool writes, those bytes are a byte-order mark.)
        if (!first.first().first.startsWith(QChar(0xFEFF)))
            FUZZ_CHECK(readBack(rewriteForm(first)) == first);
        return 0;
    }
    // A map the tool may hold: keys without "=", no line ends anywhere.
    Entries map;
    while (!in.empty() && map.size() < 12) {
        QString key = QString::fromUtf8(in.piece(40));
        QString value = QString::fromUtf8(in.piece(80));
        key.remove(QLatin1Char('=')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        if (map.isEmpty() && key.startsWith(QChar(0xFEFF)))
            continue; // see above: the first key cannot start with what reads as a byte-order mark
        value.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        bool found = false;
        valueIn(map, key, &found);
        if (!found)
            map.append({key, value});
    }
    const Entries got = readBack(rewriteForm(map));
    FUZZ_CHECK(got.size() >= map.size());
    FUZZ_CHECK(got.mid(0, map.size()) == map);
    return 0;
}
