#include "downloader/LookupTable.h"

#include <array>

namespace lookup_table {

namespace {

constexpr bool kOffered = true;

constexpr std::array<Platform, PlatformCount> kPlatforms{{
    {QQ, u"QQ", "qq", kOffered},
    {NetEase, u"网易云", "netease", kOffered},
    {KuGou, u"酷狗", "kugou", kOffered},
    {KuWo, u"酷我", "kuwo", kOffered},
    {QianQian, u"千千", "baidu", !kOffered},
    {YiTing, u"一听", "1ting", !kOffered},
    {MiGu, u"咪咕", "migu", kOffered},
    {LiZhi, u"荔枝", "lizhi", !kOffered},
    {QingTing, u"蜻蜓", "qingting", !kOffered},
    {XiMaLaYa, u"喜马拉雅", "ximalaya", !kOffered},
    {FiveSingOriginal, u"5sing原创", "5singyc", !kOffered},
    {FiveSingCover, u"5sing翻唱", "5singfc", !kOffered},
    {QuanMinKGe, u"全民K歌", "kg", !kOffered},
}};

constexpr bool kPerPlatform = true;
constexpr bool kNextPage = true;

constexpr std::array<QueryMode, ModeCount> kModes{{
    {ByName, u"音乐名称|歌手", u"歌曲名称|歌手:", "name", kPerPlatform, kNextPage},
    {ById, u"音乐ID", u"歌曲ID:", "id", kPerPlatform, !kNextPage},
    {ByAddress, u"音乐地址", u"歌曲地址:", "url", !kPerPlatform, !kNextPage},
}};

template <typename Rows> constexpr bool in_id_order(const Rows &rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (static_cast<std::size_t>(rows[i].id) != i)
            return false;
    return true;
}
static_assert(in_id_order(kPlatforms) && in_id_order(kModes),
              "each table's rows follow the order of its ids");

// The row whose name is `name`, by exact comparison; null for none.
template <typename Row, std::size_t N>
const Row *row_named(const std::array<Row, N> &rows, const QString &name)
{
    for (const Row &row : rows)
        if (name == QString::fromUtf16(row.name))
            return &row;
    return nullptr;
}

// The names of the rows that `keep` keeps, in the table's order.
template <typename Row, std::size_t N, typename Keep>
QStringList names_of(const std::array<Row, N> &rows, Keep keep)
{
    QStringList out;
    for (const Row &row : rows)
        if (keep(row))
            out << QString::fromUtf16(row.name);
    return out;
}

} // namespace

const Platform &platform(PlatformId id)
{
    return kPlatforms[id];
}

const Platform *platformNamed(const QString &name)
{
    return row_named(kPlatforms, name);
}

QStringList offeredPlatformNames()
{
    return names_of(kPlatforms, [](const Platform &row) { return row.offered; });
}

QString name(const Platform &platform)
{
    return QString::fromUtf16(platform.name);
}

QString code(const Platform &platform)
{
    return QString::fromLatin1(platform.code);
}

const QueryMode &queryMode(ModeId id)
{
    return kModes[id];
}

const QueryMode *queryModeNamed(const QString &name)
{
    return row_named(kModes, name);
}

QStringList queryModeNames()
{
    return names_of(kModes, [](const QueryMode &) { return true; });
}

QString queryType(const QueryMode &mode, const QString &platform_code)
{
    return mode.per_platform ? platform_code : QStringLiteral("_");
}

} // namespace lookup_table
