#include "platform/settings.h"

#include <QtGlobal>

#include <optional>

namespace platform::settings {

const QList<Setting> &all()
{
    static const QList<Setting> table = {
#include "settings_table.inc"
    };
    return table;
}

namespace {

QString builtIn(const char *name)
{
    for (const Setting &s : all())
        if (qstrcmp(s.name, name) == 0)
            return s.builtInDefault;
    return QString();
}

std::optional<qint64> positive(const QString &text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok && n > 0 ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

QString value(const char *name)
{
    if (qEnvironmentVariableIsSet(name))
        return qEnvironmentVariable(name);
    return builtIn(name);
}

QString lookupUrl()
{
    return value("SONVIRE_LOOKUP_URL");
}
QString configUrl()
{
    return value("SONVIRE_CONFIG_URL");
}
QString appId()
{
    return value("SONVIRE_APP_ID");
}
QString appSecret()
{
    return value("SONVIRE_APP_SECRET");
}
QString shareUrl()
{
    return value("SONVIRE_SHARE_URL");
}
QString updateKey()
{
    return value("SONVIRE_UPDATE_KEY");
}
QString forumName()
{
    return value("SONVIRE_FORUM_NAME");
}
QString forumUrl()
{
    return value("SONVIRE_FORUM_URL");
}
QString caBundle()
{
    return value("SONVIRE_CA_BUNDLE");
}

qint64 maxSongBytes()
{
    const char *name = "SONVIRE_MAX_SONG_BYTES";
    return positive(value(name)).value_or(positive(builtIn(name)).value_or(qint64(1) << 30));
}

} // namespace platform::settings
