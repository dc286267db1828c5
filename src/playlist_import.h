#pragma once
// Playlist import: the song ids of a KuGou collection or a MiGu playlist, each looked up by id, as song
// records for the result table.
//
// How the pieces fit: PlaylistImportDialog (playlist_import_dialog.h) reads the site and the id or page
// address, parse_playlist_input turns them into a PlaylistSource, and a PlaylistImportWorker runs on a thread
// of its own: it reads the ids with the site's reader (KuGou_DownLoader, MiGu_DownLoader), then looks each
// one up in the "id" mode of the matching platform through a lookup client of its own (a copy of the
// window's, so the window's record lists are never touched off the GUI thread), the client's
// concurrent_lookups ids in flight at once over kept connections. The songs keep the playlist's order,
// whatever order the answers come in. A failed id does not stop the run. The worker reports through queued
// signals and ends with one PlaylistImportResult; on the GUI thread the window then puts the records into its
// own client (ImportedSongs::replace_records_of) and fills the table from there, as after a search.
//
// Cancelling is QThread::requestInterruption on the worker's thread: it also stops a page read or every
// lookup in flight, at once, and the result keeps the songs found until then.
#include "downloader/MusicDownLoad.h"
#include "downloader/PlaylistSites.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

struct PlaylistSource
{
    PlaylistSite site = PlaylistSite::KuGou;
    QString id;
};

// The site's name as the dialog offers it ("酷狗歌单", "咪咕歌单") and the lookup service's type code.
QString playlist_site_name(PlaylistSite site);
QString playlist_site_type(PlaylistSite site);

// What the user typed for `chosen`: a playlist id, or a page address as the readers build them
// (".../yy/special/single/<id>.html" for KuGou, ".../v3/music/playlist/<id>?page=<n>" for MiGu; any host,
// with or without scheme, the id percent-decoded). An address of the other site's form reads that site.
// Surrounding blanks are ignored; a MiGu address may end in "/". nullopt, with the reason in `why`, for an
// empty text, an address of neither form, or an id that is not ASCII digits, letters, "_" and "-" (the
// reason then says what an id looks like).
std::optional<PlaylistSource> parse_playlist_input(PlaylistSite chosen, const QString &text,
                                                   QString *why = nullptr);

// Song records in the lookup client's five parallel lists, in the order found.
struct ImportedSongs
{
    QStringList title;
    QStringList author;
    QVariantList lrc;
    QVariantList download_url;
    QVariantList pic_url;

    int size() const { return title.size(); }
    bool isEmpty() const { return title.isEmpty(); }
    // Appends every record that `client` holds.
    void append_records_of(const MusicDownLoad &client);
    void append(const ImportedSongs &more);
    // Empties `client` (its page counter back to 1) and gives it exactly these records.
    void replace_records_of(MusicDownLoad &client) const;
};

struct PlaylistLookupFailure
{
    QString id;
    QString reason; // the lookup client's message, fit for the user
};

struct PlaylistImportResult
{
    PlaylistSource source;
    // Why the playlist could not be read; no id was looked up then.
    std::optional<QString> read_error;
    int id_count = 0; // ids the playlist lists
    ImportedSongs songs;
    QList<PlaylistLookupFailure> failures; // ids whose lookup failed or found nothing, in playlist order
    bool cancelled = false;

    // What went wrong, for a warning box: the unreadable playlist, an empty one, or how many ids failed and
    // why. Empty when nothing went wrong (a run that was only cancelled included).
    QString problems() const;
};

Q_DECLARE_METATYPE(PlaylistImportResult)

class PlaylistImportWorker : public QObject
{
    Q_OBJECT
public:
    // `lookup` gives the lookup service's address and time bounds; the worker works on a copy of it.
    PlaylistImportWorker(const PlaylistSource &source, const MusicDownLoad &lookup);

public Q_SLOTS:
    // The whole import, on the thread the worker lives in; ends with done().
    void run();

Q_SIGNALS:
    // The playlist has been read: `count` ids will be looked up.
    void ids_read(int count);
    // After each id, in the order the answers come: `done` of `total` looked up, `failed` of them without a
    // song.
    void progress(int done, int total, int failed);
    void done(const PlaylistImportResult &result);

private:
    PlaylistImportResult import();

    const PlaylistSource source_;
    MusicDownLoad client_;
};
