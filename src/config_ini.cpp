#include "config_ini.h"

#include "downloader/FileNamePattern.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QTextCodec>
#include <QThread>
#include <QUrl>

#include <iterator>

// ---- ConfigMap ------------------------------------------------------------------------------------------

int ConfigMap::indexOf(const QString &key) const
{
    for (int i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key)
            return i;
    return -1;
}

QString ConfigMap::value(const QString &key) const
{
    const int i = indexOf(key);
    return i < 0 ? QString() : entries_[i].second;
}

void ConfigMap::insert(const QString &key, const QString &value)
{
    const int i = indexOf(key);
    if (i < 0) {
        entries_.append({key, value});
    } else if (entries_[i].second != value) {
        entries_[i].second = value;
        undecoded_.remove(key);
    }
}

void ConfigMap::insertUndecoded(const QString &key, const QString &value, const QByteArray &line)
{
    insert(key, value);
    undecoded_.insert(key, line);
}

QStringList ConfigMap::keys() const
{
    QStringList out;
    for (const auto &entry : entries_)
        out << entry.first;
    return out;
}

namespace config_ini {

const char *const kFileName = "config.ini";
const char *const kLockFileName = "config.ini.lock";

namespace {

// A whole number in plain digits without a leading zero ("+1", " 1" and "01" are not), from low to high.
bool in_range(const QString &value, int low, int high)
{
    if (value.isEmpty() || value.size() > 9 || (value.size() > 1 && value[0] == QLatin1Char('0')))
        return false;
    for (const QChar c : value)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int n = value.toInt();
    return n >= low && n <= high;
}

// The default as config.ini holds it: a row that fills a field takes the field's.
QString raw_default(const Key &row)
{
    return row.field.initial ? row.field.initial(row) : QString::fromUtf8(row.default_value);
}

bool row_takes(const Key &row, const QString &value)
{
    switch (row.kind) {
    case Kind::Path:
    case Kind::Text:
        return true;
    case Kind::Flag:
        return value == QLatin1String("0") || value == QLatin1String("1");
    case Kind::Number:
        return in_range(value, row.low, row.high);
    case Kind::Choice:
        for (int i = 0; i < row.choice_count; ++i)
            if (value == QLatin1String(row.choices[i].value))
                return true;
        return false;
    case Kind::Pattern:
        return file_name_pattern::problem(value).isEmpty();
    case Kind::Address:
        return lookupUrlProblem(value).isEmpty();
    }
    return false;
}

const Key *find(const QString &key)
{
    for (const Key &row : kKeys)
        if (key == QLatin1String(row.name))
            return &row;
    return nullptr;
}

// The lines of `bytes`, each ended by LF, CR LF or a lone CR (split as bytes: no byte of a line end is part
// of a character in UTF-8 or in an ANSI code page).
QList<QByteArray> split_lines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    int start = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        lines.append(bytes.mid(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    lines.append(bytes.mid(start));
    return lines;
}

// One line's text: UTF-8, or else the system's ANSI code page, in which an editor most likely saved it, when
// the line reads back to the same bytes in it. Empty, with `undecodable` set, when it is valid in neither:
// the caller keeps its bytes.
QString decode_line(const QByteArray &bytes, bool *inCodePage, bool *undecodable)
{
    // A byte-order mark inside the file is a character of its line; the file's own is skipped before.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // A sequence cut off at the end is held back by the decoder as incomplete, not counted as invalid; it is
    // invalid all the same.
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    QString local = QString::fromLocal8Bit(bytes);
    if (local.toLocal8Bit() == bytes && !local.contains(QChar::ReplacementCharacter)) {
        *inCodePage = true;
        return local;
    }
    *undecodable = true;
    return QString();
}

QString read_error(QFile &file)
{
    return QStringLiteral("config.ini could not be read: ") + file.errorString();
}

// A lock older than this belongs to a copy that hangs: no read or save takes so long.
constexpr int kStaleLockMs = 30000;
constexpr int kLockPollMs = 5;

Reading read_unlocked()
{
    QFile file(QString::fromLatin1(kFileName));
    if (file.open(QIODevice::ReadOnly))
        return read(file.readAll());
    const QString error = read_error(file);
    Reading out = read(QByteArray());
    out.warnings.prepend(error);
    return out;
}

QString save_unlocked(const QByteArray &bytes)
{
    QSaveFile file(QString::fromLatin1(kFileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit())
        return QStringLiteral("config.ini could not be written: ") + file.errorString();
    return QString();
}

} // namespace

FileLock::FileLock(int wait_ms) : lock_(QString::fromLatin1(kLockFileName))
{
    lock_.setStaleLockTime(kStaleLockMs);
    // Asked again every few milliseconds rather than with QLockFile's own wait, which sleeps ever longer
    // between its tries and so can miss every moment the other copy leaves the lock free.
    QElapsedTimer waited;
    waited.start();
    while (!lock_.tryLock(0) && lock_.error() == QLockFile::LockFailedError && wait_ms > 0 &&
           !waited.hasExpired(wait_ms))
        QThread::msleep(kLockPollMs);
}

QString FileLock::error() const
{
    switch (lock_.error()) {
    case QLockFile::NoError:
        return QString();
    case QLockFile::LockFailedError:
        return QStringLiteral("config.ini is held by another copy of the program (%1)")
            .arg(QString::fromLatin1(kLockFileName));
    case QLockFile::PermissionError:
        return QStringLiteral("config.ini's lock file %1 could not be made in the folder")
            .arg(QString::fromLatin1(kLockFileName));
    case QLockFile::UnknownError:
        break;
    }
    return QStringLiteral("config.ini's lock file %1 could not be made")
        .arg(QString::fromLatin1(kLockFileName));
}

const std::array<Key, SettingCount> &keys()
{
    return kKeys;
}

QString name(Setting setting)
{
    return QString::fromLatin1(kKeys[setting].name);
}

QString defaultValue(Setting setting)
{
    const Key &key = kKeys[setting];
    QString value = raw_default(key);
    if (key.kind != Kind::Path)
        return value;
    return platform::files::joinPath(platform::files::workingDirectory(), platform::files::toNative(value));
}

bool takes(const QString &key, const QString &value)
{
    const Key *row = find(key);
    return !row || row_takes(*row, value);
}

QString text(const ConfigMap &map, Setting setting)
{
    const QString value = map.value(name(setting));
    return row_takes(kKeys[setting], value) ? value : raw_default(kKeys[setting]);
}

bool flag(const ConfigMap &map, Setting setting)
{
    return text(map, setting) == QLatin1String("1");
}

int number(const ConfigMap &map, Setting setting)
{
    return text(map, setting).toInt();
}

int choice(const ConfigMap &map, Setting setting)
{
    return detail::choiceIndex(kKeys[setting], text(map, setting));
}

QList<Choice> choices(Setting setting)
{
    const Key &row = kKeys[setting];
    return QList<Choice>(row.choices, row.choices + row.choice_count);
}

QString flagValue(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

ConfigMap defaults()
{
    ConfigMap map;
    for (const Key &key : kKeys)
        map.insert(name(key.setting), defaultValue(key.setting));
    return map;
}

Reading read(const QByteArray &bytes)
{
    Reading out;
    QByteArray content = bytes;
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    const QList<QByteArray> lines = split_lines(content);
    QHash<QString, int> first_line;
    bool code_page_warned = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &bytes_of_line = lines[i];
        if (bytes_of_line.isEmpty())
            continue;
        bool in_code_page = false;
        bool undecodable = false;
        QString line = decode_line(bytes_of_line, &in_code_page, &undecodable);
        if (in_code_page && !code_page_warned) {
            out.warnings.append(
                QStringLiteral("config.ini is not valid UTF-8, read it in the system code page."));
            code_page_warned = true;
        }
        if (undecodable) {
            line = QString::fromLatin1(bytes_of_line);
            out.warnings.append(
                QStringLiteral("config.ini line %1 cannot be read in UTF-8 or the system code "
                               "page; it is kept as it is: %2")
                    .arg(QString::number(i + 1), platform::log::withoutPassword(line)));
        }
        // The value is everything after the first "=": a folder such as D:\a=b\ stays whole.
        const int eq = line.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? line : line.left(eq);
        if (eq < 0)
            out.warnings.append(
                QStringLiteral("config.ini line %1 has no \"=\", kept as a key with an empty value: %2")
                    .arg(QString::number(i + 1), platform::log::withoutPassword(line)));
        if (first_line.contains(key))
            out.warnings.append(QStringLiteral("config.ini line %1 gives %2 again, after line %3: the last "
                                               "value is taken, and the next save writes the key once.")
                                    .arg(QString::number(i + 1), key, QString::number(first_line[key])));
        else
            first_line.insert(key, i + 1);
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        if (undecodable)
            out.map.insertUndecoded(key, value, bytes_of_line);
        else
            out.map.insert(key, value);
    }
    for (const Key &row : kKeys) {
        const QString key = name(row.setting);
        const QString fallback = defaultValue(row.setting);
        if (!out.map.contains(key)) {
            out.warnings.append("config.ini has no " + key +
                                ", using the default: " + shownValue(key, fallback));
            out.map.insert(key, fallback);
        } else if (!takes(key, out.map.value(key))) {
            // Kept as written, like every value; whoever uses the setting takes the default.
            out.warnings.append("config.ini has " + key + "=" + shownValue(key, out.map.value(key)) +
                                ", which it does not take; using the default: " + shownValue(key, fallback));
        }
    }
    return out;
}

namespace {

Reading read_holding(const FileLock &lock)
{
    Reading out = read_unlocked();
    if (lock.heldByAnother()) {
        out.warnings.prepend(lock.error() + QStringLiteral(", read it all the same"));
        out.lock_held = true;
    }
    return out;
}

} // namespace

Reading readFile()
{
    const FileLock lock;
    return read_holding(lock);
}

std::optional<Reading> readFileNow(bool anyway)
{
    const FileLock lock(0);
    if (lock.heldByAnother() && !anyway)
        return std::nullopt;
    return read_holding(lock);
}

Start start()
{
    const FileLock lock;
    Start out;
    out.existed = QFile::exists(QString::fromLatin1(kFileName));
    if (out.existed) {
        out.reading = read_unlocked();
    } else {
        out.reading.map = defaults();
        // The folder may be read-only, and then the lock cannot be had either: the file write says why.
        const QString error = save_unlocked(firstStartForm());
        if (!error.isEmpty())
            out.reading.warnings.append(error);
        else if (!lock.isLocked())
            out.reading.warnings.append(lock.error());
        return out;
    }
    if (lock.heldByAnother()) {
        out.reading.warnings.prepend(lock.error() + QStringLiteral(", read it all the same"));
        out.reading.lock_held = true;
    }
    return out;
}

QByteArray firstStartForm()
{
    QStringList lines;
    for (const Key &key : kKeys)
        if (key.first_start)
            lines.append(name(key.setting) + QLatin1Char('=') + defaultValue(key.setting));
    return lines.join(QStringLiteral("\r\n")).toUtf8();
}

QByteArray rewriteForm(const ConfigMap &map)
{
    QByteArray out;
    for (const auto &entry : map.entries()) {
        const QByteArray kept = map.undecodedLine(entry.first);
        out += kept.isEmpty() ? (entry.first + QLatin1Char('=') + entry.second).toUtf8() : kept;
        out += "\r\n";
    }
    return out;
}

QString saveSetting(const ConfigMap &map, const QString &key)
{
    const FileLock lock;
    if (!lock.isLocked())
        return lock.error() + QStringLiteral(", so the change is not saved");
    QFile file(QString::fromLatin1(kFileName));
    if (!file.exists())
        return save_unlocked(rewriteForm(map));
    if (!file.open(QIODevice::ReadOnly))
        return read_error(file) + QStringLiteral(", so the change is not saved");
    ConfigMap on_disk = read(file.readAll()).map;
    file.close();
    on_disk.insert(key, map.value(key));
    return save_unlocked(rewriteForm(on_disk));
}

SongFileOptions songFileOptions(const ConfigMap &map)
{
    SongFileOptions options;
    for (const Key &row : kKeys)
        if (row.field.take)
            row.field.take(options, row, text(map, row.setting));
    return options;
}

std::optional<Refusal> refusal(Setting setting, const QString &value)
{
    const Key &row = kKeys[setting];
    if (row_takes(row, value))
        return std::nullopt;
    switch (row.kind) {
    case Kind::Pattern:
        return Refusal{
            "The file name pattern " + value + " is refused: " + file_name_pattern::problem(value),
            QStringLiteral("文件命名“%1”无法使用：须含 {title}、{artist} 或 {index}，不能是绝对路径，"
                           "也不能含空的部分、“.”或“..”。")
                .arg(value)};
    case Kind::Address:
        return Refusal{"The lookup address " + platform::log::withoutPassword(value) +
                           " is refused: not an http or https address",
                       lookupUrlProblem(value)};
    default:
        break;
    }
    return Refusal{"The value " + value + " of " + name(setting) + " is refused", QString()};
}

QString groupTitle(Group group)
{
    switch (group) {
    case Group::Form:
        break;
    case Group::SongFiles:
        return QStringLiteral("歌曲文件设置");
    case Group::LookupService:
        return QStringLiteral("歌曲查询服务设置");
    }
    return QString();
}

namespace detail {

QString asText(const Key &row, bool value)
{
    Q_UNUSED(row)
    return flagValue(value);
}

QString asText(const Key &row, int value)
{
    Q_UNUSED(row)
    return QString::number(value);
}

QString asText(const Key &row, const QString &value)
{
    Q_UNUSED(row)
    return value;
}

QString choiceValue(const Key &row, int index)
{
    return index >= 0 && index < row.choice_count ? QString::fromUtf8(row.choices[index].value) : QString();
}

int choiceIndex(const Key &row, const QString &value)
{
    for (int i = 0; i < row.choice_count; ++i)
        if (value == QLatin1String(row.choices[i].value))
            return i;
    return 0;
}

void read(const Key &row, const QString &value, bool &out)
{
    Q_UNUSED(row)
    out = value == QLatin1String("1");
}

void read(const Key &row, const QString &value, int &out)
{
    Q_UNUSED(row)
    out = value.toInt();
}

void read(const Key &row, const QString &value, QString &out)
{
    Q_UNUSED(row)
    out = value;
}

} // namespace detail

int concurrentLookups(const ConfigMap &map)
{
    return number(map, ConcurrentLookups);
}

QString lookupUrl(const ConfigMap &map)
{
    QString value = map.value(name(LookupUrl)).trimmed();
    if (!value.isEmpty() && lookupUrlProblem(value).isEmpty())
        return value;
    return platform::settings::lookupUrl();
}

QString shownValue(const QString &key, const QString &value)
{
    const Key *row = find(key);
    return row && row->kind == Kind::Address ? platform::log::withoutPassword(value) : value;
}

QString lookupUrlProblem(const QString &value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return QString();
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return QStringLiteral("歌曲查询服务地址须是以 http:// 或 https:// 开头的网址");
    return QString();
}

} // namespace config_ini
