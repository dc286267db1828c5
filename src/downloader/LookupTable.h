#pragma once
// What the song lookup service is asked by: its platforms (the names the window shows, the type codes the
// service takes) and the three query modes (the filter each sends). The search page's combo boxes, its
// get-info slot and the playlist import all read these two tables.
#include <QString>
#include <QStringList>

namespace lookup_table {

// The platforms, in the order of the table, which is also the order in which a name is looked up.
enum PlatformId {
    QQ,
    NetEase,
    KuGou,
    KuWo,
    QianQian,
    YiTing,
    MiGu,
    LiZhi,
    QingTing,
    XiMaLaYa,
    FiveSingOriginal,
    FiveSingCover,
    QuanMinKGe,
    PlatformCount
};

struct Platform
{
    PlatformId id;
    const char16_t *name;
    const char *code;
    // Offered in the search page's platform box; the other rows are known to the service, not offered.
    bool offered;
};
const Platform &platform(PlatformId id);
// The row of a platform name, by exact comparison; null for a name of no row.
const Platform *platformNamed(const QString &name);
// The names the platform box offers, in the table's order.
QStringList offeredPlatformNames();
QString name(const Platform &platform);
QString code(const Platform &platform);

enum ModeId { ByName, ById, ByAddress, ModeCount };

struct QueryMode
{
    ModeId id;
    const char16_t *name;  // the mode box's item
    const char16_t *label; // the text beside the query field
    const char *filter;
    // Whether the query goes to the chosen platform; a page address names its own ("_" is sent).
    bool per_platform;
    bool next_page_shown;
};
const QueryMode &queryMode(ModeId id);
// The row of a mode box item; null for a text of no row.
const QueryMode *queryModeNamed(const QString &name);
QStringList queryModeNames();
// The type the service is sent for `mode` on `platform_code`.
QString queryType(const QueryMode &mode, const QString &platform_code);

} // namespace lookup_table
