#pragma once
// The program's settings. Each has a built-in default (a CMake cache variable of the same name, set at
// configure time) and can be overridden by an environment variable of that name. This is the only place that
// reads the environment.
#include <QList>
#include <QString>

namespace platform::settings {

struct Setting
{
    const char *name;
    const char *meaning;
    QString builtInDefault;
};

// Every setting with its name, meaning and built-in default, in a fixed order.
const QList<Setting> &all();

// The value in force: the environment variable when it is set (even to ""), else the built-in default.
QString value(const char *name);

QString lookupUrl(); // SONVIRE_LOOKUP_URL
QString configUrl(); // SONVIRE_CONFIG_URL
QString appId();     // SONVIRE_APP_ID
QString appSecret(); // SONVIRE_APP_SECRET (never logged or shown)
QString shareUrl();  // SONVIRE_SHARE_URL
QString updateKey(); // SONVIRE_UPDATE_KEY
QString forumName(); // SONVIRE_FORUM_NAME
QString forumUrl();  // SONVIRE_FORUM_URL
QString caBundle();  // SONVIRE_CA_BUNDLE
// SONVIRE_MAX_SONG_BYTES: the largest song file saved. A value that is not a positive whole number counts as
// not set.
qint64 maxSongBytes();

} // namespace platform::settings
