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
// Adding a setting: a name in `Setting` and its row in the table, in the same place; its kind says which
// values it takes and how they read (flag, number, choice, text below). A value that a key does not take
// stays in the file as written; whoever uses the setting takes the default then.
#include "downloader/SongFileOptions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLockFile>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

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

// What a setting holds, which says the values it takes.
enum class Kind {
    Path,    // a path; the default is below the working directory, with "/" between its parts
    Text,    // any text
    Flag,    // "0" or "1"
    Number,  // a whole number from `low` to `high`, in plain digits
    Choice,  // one of `choices`
    Pattern, // a file name pattern that file_name_pattern takes
    Address, // an http or https address, or empty (lookupUrlProblem)
};

// One value of a choice and the text the settings page shows for it.
struct Choice
{
    const char *value;
    const char16_t *label;
};

struct Key
{
    Setting setting;
    const char *name;
    const char *default_value;
    Kind kind;
    // Written into the first-start form.
    bool first_start;
    int low = 0; // Number: the range
    int high = 0;
    const Choice *choices = nullptr; // Choice: the values, the default first
    int choice_count = 0;
};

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
