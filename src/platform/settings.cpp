#include "platform/settings.h"

#include "settings_defaults.h"

#include <QtGlobal>

#include <optional>

namespace platform::settings {

const QList<Setting> &all()
{
    static const QList<Setting> table = {
        {"SONVIRE_LOOKUP_URL", "song lookup service address (queries are posted to it)",
         QStringLiteral(SONVIRE_DEFAULT_LOOKUP_URL)},
        {"SONVIRE_CONFIG_URL", "remote configuration service base address (scheme and host)",
         QStringLiteral(SONVIRE_DEFAULT_CONFIG_URL)},
        {"SONVIRE_APP_ID", "application id at the remote configuration service", QStringLiteral(SONVIRE_DEFAULT_APP_ID)},
        {"SONVIRE_APP_SECRET", "application secret at the remote configuration service (never logged or shown)",
         QStringLiteral(SONVIRE_DEFAULT_APP_SECRET)},
        {"SONVIRE_SHARE_URL", "file-sharing service base address (scheme and host)",
         QStringLiteral(SONVIRE_DEFAULT_SHARE_URL)},
        {"SONVIRE_KUGOU_URL", "KuGou web site root, for the collection reader", QStringLiteral(SONVIRE_DEFAULT_KUGOU_URL)},
        {"SONVIRE_MIGU_URL", "MiGu web site root, for the playlist reader", QStringLiteral(SONVIRE_DEFAULT_MIGU_URL)},
        {"SONVIRE_UPDATE_KEY", "Base64 Ed25519 public key that update packages must be signed with; empty: no updates",
         QStringLiteral(SONVIRE_DEFAULT_UPDATE_KEY)},
        {"SONVIRE_FORUM_NAME", "forum named in the About box", QStringLiteral(SONVIRE_DEFAULT_FORUM_NAME)},
        {"SONVIRE_FORUM_URL", "forum thread address shown in the About box", QStringLiteral(SONVIRE_DEFAULT_FORUM_URL)},
        {"SONVIRE_CA_BUNDLE", "extra PEM file of trusted certificate authorities; verification always stays on",
         QStringLiteral(SONVIRE_DEFAULT_CA_BUNDLE)},
        {"SONVIRE_MAX_SONG_BYTES", "largest song file saved, in bytes; a larger one fails and leaves no file",
         QStringLiteral(SONVIRE_DEFAULT_MAX_SONG_BYTES)},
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

QString lookupUrl() { return value("SONVIRE_LOOKUP_URL"); }
QString configUrl() { return value("SONVIRE_CONFIG_URL"); }
QString appId() { return value("SONVIRE_APP_ID"); }
QString appSecret() { return value("SONVIRE_APP_SECRET"); }
QString shareUrl() { return value("SONVIRE_SHARE_URL"); }
QString kugouUrl() { return value("SONVIRE_KUGOU_URL"); }
QString miguUrl() { return value("SONVIRE_MIGU_URL"); }
QString updateKey() { return value("SONVIRE_UPDATE_KEY"); }
QString forumName() { return value("SONVIRE_FORUM_NAME"); }
QString forumUrl() { return value("SONVIRE_FORUM_URL"); }
QString caBundle() { return value("SONVIRE_CA_BUNDLE"); }

qint64 maxSongBytes()
{
    const char *name = "SONVIRE_MAX_SONG_BYTES";
    return positive(value(name)).value_or(positive(builtIn(name)).value_or(qint64(1) << 30));
}

} // namespace platform::settings
