#include "playlist_import.h"

#include "downloader/LookupTable.h"
#include "platform/interruption.h"
#include "platform/log.h"

#include <QDebug>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// How much of the failures a warning box lists: the reasons, and the ids of each.
constexpr int kReasonsShown = 6;
constexpr int kIdsShown = 5;

// The lookup platform whose songs the site's playlists hold.
const lookup_table::Platform &site_platform(PlaylistSite site)
{
    return lookup_table::platform(playlist_sites::site(site).platform);
}

// The ids the sites give their playlists: ASCII digits and letters, "_" and "-" (547134, gcid_3zf0a).
// Full-width or other digits and inner blanks would reach the site as they are and find nothing.
bool is_playlist_id(const QString &id)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Za-z_-]+$"));
    return form.match(id).hasMatch();
}

// What a message echoes of the user's input: a pasted text of any length, shortened in its middle so that
// the message stays a few lines long.
QString echoed(const QString &input)
{
    constexpr int kMost = 48;
    if (input.size() <= kMost)
        return input;
    return input.left(kMost / 2) + QStringLiteral("…") + input.right(kMost / 2 - 1);
}

} // namespace

QString playlist_site_name(PlaylistSite site)
{
    return lookup_table::name(site_platform(site)) + QStringLiteral("歌单");
}

QString playlist_site_type(PlaylistSite site)
{
    return lookup_table::code(site_platform(site));
}

std::optional<PlaylistSource> parse_playlist_input(PlaylistSite chosen, const QString &text, QString *why)
{
    const QString input = text.trimmed();
    const auto fail = [why](const QString &reason) -> std::optional<PlaylistSource> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (input.isEmpty())
        return fail(QStringLiteral("请输入歌单ID或歌单页面地址"));
    const auto checked = [&fail](PlaylistSite site, const QString &id) -> std::optional<PlaylistSource> {
        if (!is_playlist_id(id))
            return fail(QStringLiteral("无法识别的歌单ID：%1\n歌单ID由半角数字、字母、_ 或 - 组成，如 547134")
                            .arg(echoed(id)));
        return PlaylistSource{site, id};
    };
    // An id never holds a "/"; an address always does.
    if (!input.contains(QLatin1Char('/')))
        return checked(chosen, input);

    const QString path = QUrl::fromUserInput(input).path(QUrl::FullyEncoded);
    // The chosen site's form first, then the others'.
    QList<playlist_sites::Site> sites = playlist_sites::all();
    std::stable_partition(sites.begin(), sites.end(),
                          [chosen](const playlist_sites::Site &s) { return s.id == chosen; });
    for (const playlist_sites::Site &site : sites) {
        const QString id = playlist_sites::addressId(site, path);
        if (!id.isNull()) {
            if (id.trimmed().isEmpty())
                break;
            return checked(site.id, id);
        }
    }
    QStringList forms;
    for (const playlist_sites::Site &site : playlist_sites::all())
        forms.append(playlist_site_name(site.id) + QStringLiteral("的地址形如 ") +
                     playlist_sites::addressForm(site));
    return fail(QStringLiteral("无法识别的歌单地址：%1\n").arg(echoed(input)) +
                forms.join(QStringLiteral("，")));
}

// ---- ImportedSongs ---------------------------------------------------------------------------------------

void ImportedSongs::append_records_of(const MusicDownLoad &client)
{
    title += client.music_title;
    author += client.music_author;
    lrc += client.music_lrc;
    download_url += client.music_download_url;
    pic_url += client.music_pic_url;
}

void ImportedSongs::append(const ImportedSongs &more)
{
    title += more.title;
    author += more.author;
    lrc += more.lrc;
    download_url += more.download_url;
    pic_url += more.pic_url;
}

void ImportedSongs::replace_records_of(MusicDownLoad &client) const
{
    client.Clear();
    client.music_title = title;
    client.music_author = author;
    client.music_lrc = lrc;
    client.music_download_url = download_url;
    client.music_pic_url = pic_url;
}

// ---- PlaylistImportResult --------------------------------------------------------------------------------

QString PlaylistImportResult::problems() const
{
    const QString name = playlist_site_name(source.site) + QLatin1Char(' ') + source.id;
    if (read_error)
        return QStringLiteral("无法读取%1：%2").arg(name, *read_error);
    if (id_count == 0 && !cancelled)
        return QStringLiteral("%1 中没有找到歌曲，请检查歌单ID或地址。").arg(name);
    if (failures.isEmpty())
        return QString();

    QStringList lines;
    lines << QStringLiteral("%1 共 %2 首，已导入 %3 首，%4 首查询失败：")
                 .arg(name)
                 .arg(id_count)
                 .arg(songs.size())
                 .arg(failures.size());
    // One line per reason, in order of first appearance: a service that is down fails every id alike.
    QStringList reasons;
    QList<QStringList> ids;
    for (const PlaylistLookupFailure &failure : failures) {
        int at = reasons.indexOf(failure.reason);
        if (at < 0) {
            reasons << failure.reason;
            ids << QStringList();
            at = reasons.size() - 1;
        }
        ids[at] << failure.id;
    }
    for (int i = 0; i < reasons.size() && i < kReasonsShown; ++i) {
        const QStringList &some = ids[i];
        QString list = QStringList(some.mid(0, kIdsShown)).join(QStringLiteral(", "));
        if (some.size() > kIdsShown)
            list += QStringLiteral(" 等");
        lines << QStringLiteral("%1（%2 首，ID：%3）").arg(reasons[i]).arg(some.size()).arg(list);
    }
    if (reasons.size() > kReasonsShown)
        lines << QStringLiteral("另有 %1 种原因未列出。").arg(reasons.size() - kReasonsShown);
    if (cancelled) {
        const int untried = id_count - songs.size() - failures.size();
        lines << QStringLiteral("导入已取消，其余 %1 首没有查询。").arg(untried);
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- PlaylistImportWorker --------------------------------------------------------------------------------

PlaylistImportWorker::PlaylistImportWorker(const PlaylistSource &source, const MusicDownLoad &lookup)
    : source_(source), client_(lookup.LookupClient())
{
    static const int registered = qRegisterMetaType<PlaylistImportResult>();
    Q_UNUSED(registered)
}

void PlaylistImportWorker::run()
{
    const PlaylistImportResult result = import();
    const QString what = playlist_site_type(source_.site) + QLatin1Char(' ') + source_.id;
    if (result.read_error)
        qWarning().noquote()
            << QStringLiteral("Playlist import %1: cannot read %2").arg(what, *result.read_error);
    else
        qInfo().noquote() << QStringLiteral("Playlist import %1: %2 ids, %3 found, %4 failed%5")
                                 .arg(what)
                                 .arg(result.id_count)
                                 .arg(result.songs.size())
                                 .arg(result.failures.size())
                                 .arg(result.cancelled ? QStringLiteral(", cancelled") : QString());
    Q_EMIT done(result);
}

PlaylistImportResult PlaylistImportWorker::import()
{
    PlaylistImportResult result;
    result.source = source_;
    const PlaylistResult read = playlist_sites::site(source_.site).read(source_.id);
    if (platform::interrupted()) {
        result.cancelled = true;
        return result;
    }
    if (!read.ok()) {
        result.read_error = QStringLiteral("%1（%2）")
                                .arg(platform::log::withoutPassword(read.error->url), read.error->reason);
        return result;
    }
    const QStringList &ids = read.ids;
    result.id_count = ids.size();
    Q_EMIT ids_read(ids.size());

    // Up to the client's concurrent_lookups ids at once; each answer lands in its id's place, so that the
    // songs and the failures keep the playlist's order whatever order the answers come in.
    struct Outcome
    {
        bool ended = false;
        ImportedSongs song;
        QString reason; // when no song was found
    };
    std::vector<Outcome> outcomes(size_t(ids.size()));
    int ended = 0, failed = 0;
    const QString filter = QStringLiteral("id");
    const QString type = playlist_site_type(source_.site);
    client_.Clear();
    client_.RequestMusicParseEach(filter, type, ids, [&](int i, const QPair<int, QString> &answer) {
        Outcome &outcome = outcomes[size_t(i)];
        outcome.ended = true;
        // The client's lists hold this id's records alone. A failed lookup may have stored some records
        // before it failed; they are not taken.
        if (answer.first == 1 && !client_.music_title.isEmpty()) {
            outcome.song.append_records_of(client_);
        } else {
            outcome.reason = answer.first == 1 ? QStringLiteral("查询服务没有找到这首歌") : answer.second;
            ++failed;
        }
        Q_EMIT progress(++ended, ids.size(), failed);
    });
    // Only a stop ends the lookups early; those that had not ended are no failures of their ids.
    result.cancelled = ended < ids.size();
    for (int i = 0; i < ids.size(); ++i) {
        const Outcome &outcome = outcomes[size_t(i)];
        if (!outcome.ended)
            continue;
        if (outcome.song.isEmpty())
            result.failures.append({ids[i], outcome.reason});
        else
            result.songs.append(outcome.song);
    }
    client_.Clear();
    return result;
}
