#include "downloader/PlaylistSites.h"

#include "downloader/KuGou_DownLoader.h"
#include "downloader/MiGu_DownLoader.h"
#include "platform/settings.h"

#include <QRegularExpression>
#include <QUrl>

namespace playlist_sites {

const QList<Site> &all()
{
    static const QList<Site> table = {
        {PlaylistSite::KuGou, lookup_table::KuGou, "kugou", "SONVIRE_KUGOU_URL", u"/yy/special/single/",
         u".html", false, [](const QString &id) { return KuGou_DownLoader().GetSpecial_SongsList(id); }},
        {PlaylistSite::MiGu, lookup_table::MiGu, "migu", "SONVIRE_MIGU_URL", u"/v3/music/playlist/", u"",
         true, [](const QString &id) { return MiGu_DownLoader().GetSpecial_SongsList(id); }},
    };
    return table;
}

const Site &site(PlaylistSite id)
{
    for (const Site &s : all())
        if (s.id == id)
            return s;
    return all().first();
}

const Site *siteNamed(const QString &command)
{
    for (const Site &s : all())
        if (command.compare(QLatin1String(s.command), Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

QString pageAddress(const Site &site, const QString &id)
{
    return playlist_reader::siteRoot(platform::settings::value(site.root)) + QString::fromUtf16(site.before) +
           playlist_reader::pathSegment(id) + QString::fromUtf16(site.after);
}

QString addressId(const Site &site, const QString &encodedPath)
{
    const QRegularExpression form(QRegularExpression::escape(QString::fromUtf16(site.before)) +
                                  QStringLiteral("([^/]+)") +
                                  QRegularExpression::escape(QString::fromUtf16(site.after)) +
                                  (site.slash ? QStringLiteral("/?$") : QStringLiteral("$")));
    const QRegularExpressionMatch match = form.match(encodedPath);
    if (!match.hasMatch())
        return QString();
    return QUrl::fromPercentEncoding(match.captured(1).toLatin1());
}

QString addressForm(const Site &site)
{
    return QStringLiteral("…") + QString::fromUtf16(site.before) + QStringLiteral("<ID>") +
           QString::fromUtf16(site.after);
}

} // namespace playlist_sites
