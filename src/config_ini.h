#pragma once
// config.ini, the settings file in the working directory: its keys (one table, in config_ini.cpp), how its
// bytes read into a ConfigMap with the warnings the reading gives, how a map is written, and the save.
//
// The file is UTF-8 (a byte-order mark is skipped; a line that is not valid UTF-8 is read in the system code
// page, as an editor that saved it in the ANSI code page wrote it; a line valid in neither is read byte by
// byte as Latin-1 and written back as it stood until its key gets a new value), one "key=value" per line,
// keys and values verbatim. LF, CR LF and a lone CR end a line when it is
// read; the tool ends its lines with CR LF. A key's value is everything after the line's first "="; a line
// without "=" is kept as a key with an empty value, so that a rewrite does not drop it; a key given twice
// takes its last value and keeps the place of its first line. Two forms are written: the first-start form
// (the first-start keys at their defaults, no line end after the last line) and the rewrite form (one line
// per entry, each with its line end).
//
// Two copies of the program in one folder: every read and save of the file holds its lock file
// ("config.ini.lock" beside it) from the first byte read to the rename of the new file, so that one copy's
// read-change-write never interleaves with the other's. A lock left by a copy that was killed holding it is
// taken over (its process is gone); one held longer than a save can take by a live copy is taken over too.
//
// Adding a setting: a name in `Setting` and its row in the table below it; its kind says which values it
// takes and how they read (flag, number, choice, text below), its field which SongFileOptions field it fills
// (the download worker's), its `Shown` where the settings page shows it (the page is built from the table).
// A value that a key does not take stays in the file as written; whoever uses the setting takes the default
// then.
#include "downloader/FileNamePattern.h"
#include "downloader/SongFileOptions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLockFile>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>

// Text keys to text values, in the order keys were first inserted; assigning to a present key keeps its
// place.
class ConfigMap
{
public:
    using Entries = QList<QPair<QString, QString>>;

    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    QString value(const QString &key) const;
    // Assigning another value drops the line kept for the key.
    void insert(const QString &key, const QString &value);
    // The entry of a line that cannot be decoded: `value` as the program reads it, `line` its bytes as they
    // stand in the file (without its line end), which a rewrite writes back while the value stays.
    void insertUndecoded(const QString &key, const QString &value, const QByteArray &line);
    // The bytes kept for `key`; empty when its value is text of the program's own.
    QByteArray undecodedLine(const QString &key) const { return undecoded_.value(key); }
    void clear()
    {
        entries_.clear();
        undecoded_.clear();
    }
    int size() const { return entries_.size(); }
    QStringList keys() const;
    const Entries &entries() const { return entries_; }

private:
    int indexOf(const QString &key) const;
    Entries entries_;
    QHash<QString, QByteArray> undecoded_;
};

namespace config_ini {

// The file's name, relative to the working directory.
extern const char *const kFileName; // "config.ini"

// What a setting holds, which says the values it takes.
enum class Kind {
    Path,    // a path; the default is below the working directory, with "/" between its parts
    Text,    // any text
    Flag,    // "0" or "1"
    Number,  // a whole number from `low` to `high`, in plain digits
    Choice,  // one of `choices`
    Pattern, // a file name pattern that file_name_pattern takes; `choices` are the usual ones
    Address, // an http or https address, or empty (lookupUrlProblem)
};

// One value of a choice and the text the settings page shows for it.
struct Choice
{
    const char *value;
    const char16_t *label;
};

// The settings page builds a group box for each group below the form's own (the two paths, Form), in this
// order, and in it a line for each row of the group, in the table's order.
enum class Group { Form, SongFiles, LookupService };
enum class Place {
    Line,   // a line of its own: the label, then the field
    Above,  // the label on a line of its own, the field below it
    Beside, // the end of the line before, after the room left there
};
// The group's title on the settings page; empty for Form.
QString groupTitle(Group group);

// How the settings page shows a setting: its field's kind follows the setting's (a check box for a flag, a
// list for a choice, a spin box for a number, a list that takes any pattern for a pattern, a line for text
// and an address).
struct Shown
{
    Group group = Group::Form;
    // A check box's text, else the label of the field.
    const char16_t *label = nullptr;
    Place place = Place::Line;
    // What a screen reader names the field, where that is not its label.
    const char16_t *accessible = nullptr;
    const char16_t *tip = nullptr;
    const char16_t *suffix = nullptr; // after a number
};

// The settings the tool knows, in the order of the table and of a file that lacks them.
enum Setting {
    DownloadFolder,
    Player,
    WriteTags,
    LrcEncoding,
    ConcurrentDownloads,
    SkipExisting,
    FileNamePattern,
    LookupUrl,
    ConcurrentLookups,
    SettingCount
};

struct Key;

// The SongFileOptions field that a setting fills: its default is the setting's default (so it is written
// once, in SongFileOptions.h), and songFileOptions sets it from the map. Made by
// field<&SongFileOptions::x>().
struct Field
{
    QString (*initial)(const Key &row) = nullptr;
    void (*take)(SongFileOptions &options, const Key &row, const QString &value) = nullptr;
};

struct Key
{
    Setting setting;
    const char *name;
    Kind kind;
    // The default as config.ini holds it; a row that fills a field takes the field's.
    const char *default_value = "";
    // Written into the first-start form.
    bool first_start = false;
    int low = 0; // Number: the range
    int high = 0;
    const Choice *choices = nullptr; // Choice: the values, the default first; Pattern: the usual ones
    int choice_count = 0;
    Field field{};
    Shown shown{};

    constexpr Key defaulting(const char *value, bool in_first_start = false) const
    {
        Key out = *this;
        out.default_value = value;
        out.first_start = in_first_start;
        return out;
    }
    constexpr Key range(int from, int to) const
    {
        Key out = *this;
        out.low = from;
        out.high = to;
        return out;
    }
    template <std::size_t N> constexpr Key among(const Choice (&values)[N]) const
    {
        Key out = *this;
        out.choices = values;
        out.choice_count = int(N);
        return out;
    }
    constexpr Key filling(Field of) const
    {
        Key out = *this;
        out.field = of;
        return out;
    }
    constexpr Key on(Shown as) const
    {
        Key out = *this;
        out.shown = as;
        return out;
    }
};

namespace detail {

// A field's value as config.ini holds it, and back, for each type a field has (an enum is the place of a
// choice).
QString asText(const Key &row, bool value);
QString asText(const Key &row, int value);
QString asText(const Key &row, const QString &value);
QString choiceValue(const Key &row, int index);
int choiceIndex(const Key &row, const QString &value);
template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0> QString asText(const Key &row, E value)
{
    return choiceValue(row, int(value));
}
void read(const Key &row, const QString &value, bool &out);
void read(const Key &row, const QString &value, int &out);
void read(const Key &row, const QString &value, QString &out);
template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
void read(const Key &row, const QString &value, E &out)
{
    out = static_cast<E>(choiceIndex(row, value));
}
template <auto member> QString initial(const Key &row)
{
    return asText(row, SongFileOptions{}.*member);
}
template <auto member> void take(SongFileOptions &options, const Key &row, const QString &value)
{
    read(row, value, options.*member);
}

} // namespace detail

template <auto member> constexpr Field field()
{
    return {&detail::initial<member>, &detail::take<member>};
}

// The lyrics file's encodings, in the order of ::LrcEncoding.
inline constexpr Choice kLrcEncodings[] = {
    {"UTF-8", u"UTF-8"},
    {"UTF-8-BOM", u"UTF-8（带BOM）"},
    {"GBK", u"GBK（车载设备）"},
};

// The usual file name patterns, the default first; any other can be typed.
inline constexpr Choice kFileNamePatterns[] = {
    {file_name_pattern::kDefault, u"{title} - {artist}"},
    {"{artist} - {title}", u"{artist} - {title}"},
    {"{index}. {title} - {artist}", u"{index}. {title} - {artist}"},
    {"{artist}/{title}", u"{artist}/{title}"},
    {"{artist}/{index}. {title}", u"{artist}/{index}. {title}"},
};

// The table of config.ini's keys. Adding a setting: its name in `Setting` and its row here; a setting that
// the download worker takes fills a field of SongFileOptions, and one that the page shows says where.
inline constexpr std::array<Key, SettingCount> kKeys{{
    // The download folder, ending with a separator: song file names are appended to it directly.
    Key{DownloadFolder, "music_download_path", Kind::Path}.defaulting("music/", true),
    // The outside player's executable.
    Key{Player, "muiscplayer2_path", Kind::Path}.defaulting("MusicPlayer2_x64/MusicPlayer2.exe", true),
    // 1: title, artist, lyrics and cover go into the song's ID3v2 tag; 0: the song is saved as sent.
    Key{WriteTags, "write_tags", Kind::Flag}
        .filling(field<&SongFileOptions::write_tags>())
        .on({Group::SongFiles, u"写入歌曲标签（标题、歌手、歌词、封面）"}),
    // The lyrics file's encoding.
    Key{LrcEncoding, "lrc_encoding", Kind::Choice}
        .among(kLrcEncodings)
        .filling(field<&SongFileOptions::lrc_encoding>())
        .on({Group::SongFiles, u"歌词文件编码"}),
    // How many songs a download keeps in flight at once; 1: one after another.
    Key{ConcurrentDownloads, "concurrent_downloads", Kind::Number}
        .range(1, 8)
        .filling(field<&SongFileOptions::concurrent_downloads>())
        .on({Group::SongFiles, u"同时下载", Place::Line, nullptr, nullptr, u" 首"}),
    // 1: a song whose file is already saved under its name is not fetched again.
    Key{SkipExisting, "skip_existing", Kind::Flag}
        .filling(field<&SongFileOptions::skip_existing>())
        .on({Group::SongFiles, u"跳过已下载的歌曲", Place::Beside}),
    // The song files' names: see downloader/FileNamePattern.h.
    Key{FileNamePattern, "file_name_pattern", Kind::Pattern}
        .among(kFileNamePatterns)
        .filling(field<&SongFileOptions::file_name_pattern>())
        .on({Group::SongFiles, u"文件命名", Place::Line, nullptr,
             u"{title} 歌曲名称，{artist} 歌手，{index} 序号；用 / 或 \\ 分出子文件夹"}),
    // The song lookup service's address; empty: the program's setting (SONVIRE_LOOKUP_URL or built in).
    Key{LookupUrl, "lookup_url", Kind::Address}.on(
        {Group::LookupService, u"歌曲查询服务地址（留空则使用内置设置）", Place::Above, u"歌曲查询服务地址"}),
    // How many lookups a playlist import keeps in flight at once. The lookup service is one host, so a few
    // at once already fill the time its answers take.
    Key{ConcurrentLookups, "concurrent_lookups", Kind::Number}.defaulting("4").range(1, 8).on(
        {Group::LookupService, u"同时查询", Place::Beside, nullptr, u"导入歌单时同时查询的歌曲数", u" 首"}),
}};

constexpr bool in_setting_order()
{
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (kKeys[i].setting != static_cast<Setting>(i))
            return false;
    return true;
}
static_assert(in_setting_order(), "the table's rows follow the order of Setting");

// How long a read or save waits for another copy to release config.ini's lock, which it holds for
// milliseconds.
constexpr int kLockWaitMs = 5000;

// config.ini's lock file, held from construction to destruction; waits up to `wait_ms` for another copy to
// release it. Not reentrant: a copy that holds it must not construct a second one.
class FileLock
{
public:
    explicit FileLock(int wait_ms = kLockWaitMs);
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool isLocked() const { return lock_.isLocked(); }
    // Not had because another copy holds it. (A folder where the lock file cannot be made is one where
    // config.ini cannot be written either: no copy saves there, and a read needs no lock.)
    bool heldByAnother() const { return lock_.error() == QLockFile::LockFailedError; }
    // Why the lock could not be had, in English for the log; empty when it is held.
    QString error() const;

private:
    QLockFile lock_;
};

// The lock file's name, relative to the working directory.
extern const char *const kLockFileName; // "config.ini.lock"

// The table.
const std::array<Key, SettingCount> &keys();
QString name(Setting setting);
// The default as the map holds it: an absolute native path for a path in the working directory.
QString defaultValue(Setting setting);
// Whether `key` takes `value`: keys outside the table take any value.
bool takes(const QString &key, const QString &value);

// The value the map holds for a setting when the setting takes it, else the default: as text, as a flag, as
// a number, and as the place of its choice.
QString text(const ConfigMap &map, Setting setting);
bool flag(const ConfigMap &map, Setting setting);
int number(const ConfigMap &map, Setting setting);
int choice(const ConfigMap &map, Setting setting);
// The choices of a Choice setting, in their order.
QList<Choice> choices(Setting setting);
// The value that `map` is to hold for a flag.
QString flagValue(bool on);

// Every setting at its default, in the table's order.
ConfigMap defaults();

// A file's bytes, read by the rules above: its entries in file order, then each setting it lacks at its
// default. `warnings` says, in file order, what the reading had to decide: a file that cannot be read, one
// that is not UTF-8, a line without "=", a key given twice, a setting missing or holding a value it does not
// take.
struct Reading
{
    ConfigMap map;
    QStringList warnings;
    // Read while another copy held the lock; the first warning says so.
    bool lock_held = false;
};
Reading read(const QByteArray &bytes);
// config.ini as it stands, read under its lock; a file that cannot be opened reads as no bytes, with a
// warning. A lock that another copy holds adds a warning, and the file is read all the same.
Reading readFile();
// readFile without the wait: nothing while another copy holds the lock, unless `anyway`, when the file is
// read all the same, as readFile reads it once its wait is over.
std::optional<Reading> readFileNow(bool anyway);

// The start of a window: under the lock, config.ini is read when it exists, or else written in its
// first-start form, with the map then holding every setting at its default. `warnings` also says why the file
// could not be written, or that another copy held the lock (the file is read all the same).
struct Start
{
    bool existed = false;
    Reading reading;
};
Start start();

QByteArray firstStartForm();
QByteArray rewriteForm(const ConfigMap &map);

// Writes the value that `map` holds for `key` into config.ini as the file stands now (read, change, save, all
// under the lock), so that what another copy of the program saved meanwhile stays. With no file, `map` is
// written whole; a file that exists and cannot be read, or whose lock cannot be had, is left alone. The new
// file replaces the old one in one step. Answers the warning to log, or an empty text.
QString saveSetting(const ConfigMap &map, const QString &key);

// The song file settings that the map gives; a value that its key does not take gives the default.
SongFileOptions songFileOptions(const ConfigMap &map);

// Why the settings page does not save `value` for `setting`: the log line, in English, and the message for
// the user, in Chinese. Nothing when the setting takes the value.
struct Refusal
{
    QString log;
    QString message;
};
std::optional<Refusal> refusal(Setting setting, const QString &value);

// A value as log lines and messages show it: the lookup address with its password replaced, taken as one
// address given whole (a "/" or blank in its password included); any other value as it is.
QString shownValue(const QString &key, const QString &value);

// The song lookup service's address: the map's lookup_url when it holds one, else the program's setting
// (SONVIRE_LOOKUP_URL, or the address built in). The user's own choice in the window comes first.
QString lookupUrl(const ConfigMap &map);
// How many lookups a playlist import keeps in flight at once, 1 to 8: the map's concurrent_lookups, or its
// default when the map holds a value it does not take.
int concurrentLookups(const ConfigMap &map);
// Why `value` is no lookup address that lookup_url takes, in Chinese for the user; empty when it is one (an
// empty value included: the program's setting then holds).
QString lookupUrlProblem(const QString &value);

} // namespace config_ini
