#include "download_list.h"

#include "platform/files.h"
#include "platform/json.h"
#include "platform/replacing_file.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using platform::json::Json;

namespace download_list {

const char *const kFileName = "unfinished_downloads.json";

namespace {

constexpr int kVersion = 1;

const char *const kEncodings[] = {"utf-8", "utf-8-bom", "gbk"}; // in the order of LrcEncoding

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

std::string str(const QString &text)
{
    return utf8(text).toStdString();
}

// A record's value that is text, false or null.
Json valueOf(const QVariant &v)
{
    if (v.type() == QVariant::String)
        return str(v.toString());
    if (v.type() == QVariant::Bool && !v.toBool())
        return false;
    return nullptr;
}

QVariant variantOf(const Json &v)
{
    if (v.is_string())
        return platform::json::toQString(v);
    if (v.is_boolean() && !v.get<bool>())
        return false;
    return {};
}

QString textOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? platform::json::toQString(*it) : QString();
}

// A whole number of `object` within [low, high]; nullopt when it is missing or out of range.
std::optional<int> numberOf(const Json &object, const char *key, int low, int high)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    const auto n = it->get<long long>();
    if (n < low || n > high)
        return std::nullopt;
    return int(n);
}

std::optional<bool> flagOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

} // namespace

QByteArray encode(const QList<KeptRun> &runs)
{
    Json list = Json::object();
    list["version"] = kVersion;
    Json all = Json::array();
    for (const KeptRun &run : runs) {
        if (run.rows.isEmpty())
            continue;
        Json r = Json::object();
        r["folder"] = str(run.folder);
        const SongFileOptions &o = run.options;
        r["write_tags"] = o.write_tags;
        r["lrc_encoding"] = kEncodings[int(o.lrc_encoding)];
        r["concurrent_downloads"] = o.concurrent_downloads;
        r["skip_existing"] = o.skip_existing;
        r["file_name_pattern"] = str(o.file_name_pattern);
        r["table_rows"] = o.table_rows;
        Json rows = Json::array();
        for (const MusicRow &m : run.rows) {
            Json row = Json::object();
            row["place"] = m.pattern_place();
            row["title"] = str(m.title);
            row["author"] = str(m.author);
            row["download_url"] = valueOf(m.download_url);
            row["lrc"] = valueOf(m.lrc);
            row["pic"] = valueOf(m.pic);
            if (!m.partial_file.isEmpty() && !m.partial_validator.isEmpty()) {
                row["partial_file"] = str(m.partial_file);
                row["partial_validator"] = m.partial_validator.toStdString();
            }
            rows.push_back(std::move(row));
        }
        r["rows"] = std::move(rows);
        all.push_back(std::move(r));
    }
    list["runs"] = std::move(all);
    return QByteArray::fromStdString(list.dump(1)) + '\n';
}

std::optional<QList<KeptRun>> decode(const QByteArray &bytes, QString *why)
{
    const auto refuse = [why](const QString &reason) -> std::optional<QList<KeptRun>> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    platform::json::Failure failure{};
    const std::optional<Json> parsed = platform::json::parse(bytes, &failure);
    if (!parsed)
        return refuse(QStringLiteral("it ") + platform::json::describe(failure));
    const Json &list = *parsed;
    if (!list.is_object())
        return refuse(QStringLiteral("it is not a JSON object"));
    const auto version = list.find("version");
    if (version == list.end() || !version->is_number_integer())
        return refuse(QStringLiteral("it names no version"));
    if (version->get<long long>() != kVersion)
        return refuse(QStringLiteral("it is of version %1, and this program reads version %2")
                          .arg(version->get<long long>())
                          .arg(kVersion));
    const auto runs = list.find("runs");
    if (runs == list.end() || !runs->is_array())
        return refuse(QStringLiteral("it holds no list of runs"));
    QList<KeptRun> out;
    QSet<QString> partials; // of the rows so far: a damaged list may name one file for several rows
    for (const Json &r : *runs) {
        if (!r.is_object())
            return refuse(QStringLiteral("a run is not an object"));
        KeptRun run;
        run.folder = textOf(r, "folder");
        if (run.folder.isEmpty())
            return refuse(QStringLiteral("a run names no folder"));
        SongFileOptions &o = run.options;
        const std::optional<bool> tags = flagOf(r, "write_tags");
        const std::optional<bool> skip = flagOf(r, "skip_existing");
        const std::optional<int> concurrent = numberOf(r, "concurrent_downloads", 1, 8);
        const std::optional<int> tableRows = numberOf(r, "table_rows", 0, 1 << 24);
        const QString encoding = textOf(r, "lrc_encoding");
        const auto known = std::find_if(std::begin(kEncodings), std::end(kEncodings),
                                        [&](const char *e) { return encoding == QLatin1String(e); });
        const auto pattern = r.find("file_name_pattern");
        if (!tags || !skip || !concurrent || !tableRows || known == std::end(kEncodings) ||
            pattern == r.end() || !pattern->is_string())
            return refuse(QStringLiteral("a run's options are missing or out of range"));
        o.write_tags = *tags;
        o.skip_existing = *skip;
        o.concurrent_downloads = *concurrent;
        o.table_rows = *tableRows;
        o.lrc_encoding = LrcEncoding(known - std::begin(kEncodings));
        o.file_name_pattern = platform::json::toQString(*pattern);
        const auto rows = r.find("rows");
        if (rows == r.end() || !rows->is_array())
            return refuse(QStringLiteral("a run holds no list of rows"));
        for (const Json &m : *rows) {
            if (!m.is_object())
                return refuse(QStringLiteral("a row is not an object"));
            const std::optional<int> place = numberOf(m, "place", 0, 1 << 24);
            if (!place)
                return refuse(QStringLiteral("a row has no place"));
            MusicRow row;
            row.index = *place;
            row.place = *place;
            row.title = textOf(m, "title");
            row.author = textOf(m, "author");
            const auto field = [&m](const char *key) {
                const auto it = m.find(key);
                return it == m.end() ? QVariant() : variantOf(*it);
            };
            row.download_url = field("download_url");
            row.lrc = field("lrc");
            row.pic = field("pic");
            row.partial_file = textOf(m, "partial_file");
            row.partial_validator = utf8(textOf(m, "partial_validator"));
            // Two songs appended to one file would both be damaged: the first row takes it, the others start
            // anew.
            if (!row.partial_file.isEmpty()) {
                const QString partial =
                    platform::files::windowsKey(QFileInfo(row.partial_file).absoluteFilePath());
                if (partials.contains(partial)) {
                    row.partial_file.clear();
                    row.partial_validator.clear();
                }
                partials.insert(partial);
            }
            run.rows.append(row);
        }
        if (!run.rows.isEmpty())
            out.append(run);
    }
    return out;
}

int rowCount(const QList<KeptRun> &runs)
{
    int n = 0;
    for (const KeptRun &run : runs)
        n += run.rows.size();
    return n;
}

} // namespace download_list

DownloadList::DownloadList(const QString &folder)
    : path_(QDir(folder.isEmpty() ? QDir::currentPath() : folder)
                .filePath(QString::fromLatin1(download_list::kFileName)))
{
}

bool DownloadList::claim()
{
    if (claimed())
        return true;
    lock_ = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
    // Held for the process's life: only a dead holder's lock is taken over, never a live one's however old.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return true;
    lock_.reset();
    return false;
}

QList<KeptRun> DownloadList::read()
{
    QFile file(path_);
    if (!file.exists())
        return {};
    // A folder of that name (on Windows, of any case) is the user's, not a list: neither read, nor moved,
    // nor written over.
    if (!QFileInfo(path_).isFile()) {
        blocked_ = true;
        qWarning().noquote() << QStringLiteral("%1 is not a file, so no list of unfinished downloads can be "
                                               "kept there; it is left as it is")
                                    .arg(QDir::toNativeSeparators(path_));
        return {};
    }
    QString why;
    std::optional<QList<KeptRun>> runs;
    if (!file.open(QIODevice::ReadOnly))
        why = QStringLiteral("it cannot be opened (%1)").arg(file.errorString());
    else if (file.size() > download_list::kMaxFileBytes)
        why = QStringLiteral("it is larger than %1 bytes").arg(download_list::kMaxFileBytes);
    else
        runs = download_list::decode(file.read(download_list::kMaxFileBytes + 1), &why);
    file.close();
    if (runs)
        return *runs;
    const QString aside = path_ + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (QFile::rename(path_, aside))
        qWarning().noquote() << QStringLiteral(
                                    "The list of unfinished downloads %1 cannot be read, since %2; "
                                    "it is kept as %3")
                                    .arg(QDir::toNativeSeparators(path_), why,
                                         QDir::toNativeSeparators(aside));
    else
        qWarning().noquote() << QStringLiteral(
                                    "The list of unfinished downloads %1 cannot be read, since %2, "
                                    "nor set aside; it is left as it is")
                                    .arg(QDir::toNativeSeparators(path_), why);
    return {};
}

bool DownloadList::write(const QList<KeptRun> &runs)
{
    if (!claimed() || blocked_)
        return false;
    if (download_list::rowCount(runs) == 0) {
        if (!QFile::exists(path_) || QFile::remove(path_))
            return true;
        qWarning().noquote() << QStringLiteral("The list of unfinished downloads %1 could not be removed")
                                    .arg(QDir::toNativeSeparators(path_));
        return false;
    }
    const QByteArray bytes = download_list::encode(runs);
    platform::files::ReplacingFile file(path_);
    if (file.open() && file.write(bytes.constData(), bytes.size()) && file.commit())
        return true;
    qWarning().noquote() << QStringLiteral("The list of unfinished downloads could not be written: %1: %2")
                                .arg(file.errorString(), QDir::toNativeSeparators(path_));
    return false;
}
