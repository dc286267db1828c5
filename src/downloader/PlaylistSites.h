#pragma once
// The playlist sites that songs are imported from: each one's reader, the lookup platform whose songs its
// playlists hold, the setting of its address, the form of its page addresses and its name on the command
// line. The readers, the import's input parsing and playlist-ids all read this one table.
#include "downloader/LookupTable.h"
#include "downloader/PlaylistReader.h"

#include <QList>
#include <QString>

enum class PlaylistSite {
    KuGou, // a KuGou collection, looked up with type "kugou"
    MiGu,  // a MiGu playlist, looked up with type "migu"
};

namespace playlist_sites {

struct Site
{
    PlaylistSite id;
    lookup_table::PlatformId platform; // whose songs the playlists hold
    const char *command;               // the site's name for playlist-ids
    const char *root;                  // the program setting of the site's address
    // A playlist page's path: before + id + after; `slash` when a "/" may end it.
    const char16_t *before;
    const char16_t *after;
    bool slash;
    PlaylistResult (*read)(const QString &id); // the ids of a playlist, on the caller's thread
};

// In the table's order, which is the order in which an address is tried.
const QList<Site> &all();
const Site &site(PlaylistSite id);
// The row of a command-line name (any case); null for a name of no row.
const Site *siteNamed(const QString &command);

// The page address of playlist `id`: the site's root (without a trailing "/") + before + id as one path
// segment + after.
QString pageAddress(const Site &site, const QString &id);
// The id in a page path of the site's form, percent-decoded; null when the path is not of that form.
QString addressId(const Site &site, const QString &encodedPath);
// "…/yy/special/single/<ID>.html": the form as a message shows it.
QString addressForm(const Site &site);

} // namespace playlist_sites
