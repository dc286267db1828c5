#pragma once
// Shared by the playlist import tests: the two playlist sites and the song lookup service on loopback, with
// playlists of any size whose every id the lookup catalogue knows.
#include "playlist_sites.h"
#include "standin/standin.h"

#include <QStringList>

#include <algorithm>
#include <memory>

namespace pi {

// "<prefix>1" ... "<prefix><count>".
inline QStringList ids(const QString &prefix, int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << prefix + QString::number(i);
    return out;
}

inline QString title(const QString &id)
{
    return QStringLiteral("歌曲") + id;
}

inline QString author(const QString &id)
{
    return QStringLiteral("歌手") + id.right(1);
}

// One song per id, its file published (but not served) at "/songs/<id>.mp3" on the lookup's server.
inline QList<standin::CatalogueSong> songs(const QStringList &ids)
{
    QList<standin::CatalogueSong> out;
    for (const QString &id : ids) {
        standin::CatalogueSong song;
        song.id = id;
        song.title = title(id);
        song.author = author(id);
        song.lrc = "[00:00.00]" + title(id).toStdString();
        song.url = "/songs/" + id.toStdString() + ".mp3";
        song.pic = "/pics/" + id.toStdString() + ".jpg";
        out << song;
    }
    return out;
}

class Standins
{
public:
    Standins()
        : sites(std::make_unique<standin::Server>()), lookupServer(std::make_unique<standin::Server>()),
          kugou(std::make_unique<standin::KuGouSite>(*sites)),
          migu(std::make_unique<standin::MiGuSite>(*sites)),
          lookup(std::make_unique<standin::LookupService>(*lookupServer))
    {
        qputenv("SONVIRE_KUGOU_URL", kugou->url().toUtf8());
        qputenv("SONVIRE_MIGU_URL", migu->url().toUtf8());
        qputenv("SONVIRE_LOOKUP_URL", lookup->url().toUtf8());
    }
    ~Standins()
    {
        lookup.reset();
        kugou.reset();
        migu.reset();
        lookupServer.reset();
        sites.reset();
    }
    Standins(const Standins &) = delete;
    Standins &operator=(const Standins &) = delete;

    // The catalogue knows exactly `known`.
    void know(const QStringList &known)
    {
        standin::Catalogue catalogue;
        catalogue.songs = songs(known);
        lookup->setCatalogue(catalogue);
    }
    void publishKugou(const QString &playlist, const QStringList &songIds)
    {
        kugou->setPage(playlist, 200, standin::kugouPage(songIds));
    }
    // Over as many pages as the site's pager can count (at most 9), each linking all of them.
    void publishMigu(const QString &playlist, const QStringList &songIds)
    {
        const int pages = std::max(1, std::min(9, int((songIds.size() + 99) / 100)));
        const int perPage = int((songIds.size() + pages - 1) / pages);
        QStringList links;
        for (int p = 1; p <= pages; ++p)
            links << QString::number(p);
        links << QStringLiteral("下一页");
        for (int p = 1; p <= pages; ++p)
            migu->setPage(playlist, p, 200,
                          standin::miguPage(playlist, songIds.mid((p - 1) * perPage, perPage), links));
    }
    // The lookups received, as "filter type input", in order.
    QStringList queries() const
    {
        QStringList out;
        for (const standin::LookupQuery &q : lookup->queries())
            out << q.filter + ' ' + q.type + ' ' + q.input;
        return out;
    }

    std::unique_ptr<standin::Server> sites;
    std::unique_ptr<standin::Server> lookupServer;
    std::unique_ptr<standin::KuGouSite> kugou;
    std::unique_ptr<standin::MiGuSite> migu;
    std::unique_ptr<standin::LookupService> lookup;
};

// "filter type id" of each id, as the import must send them.
inline QStringList expectedQueries(const QString &type, const QStringList &songIds)
{
    QStringList out;
    for (const QString &id : songIds)
        out << QStringLiteral("id ") + type + ' ' + id;
    return out;
}

} // namespace pi
