#pragma once
// The settings of how song and lyrics files are written: their config.ini keys, defaults and values. The
// window reads them from its settings map and hands them to each download worker as a value.
//
// | key            | default | values                                                           |
// |----------------|---------|------------------------------------------------------------------|
// | write_tags     | 0       | 0: the song file is what the server sent, byte for byte;        |
// |                |         | 1: title, artist, lyrics and cover are written into its ID3v2 tag |
// | lrc_encoding   | UTF-8   | UTF-8, UTF-8-BOM (UTF-8 with a byte-order mark), GBK            |
#include <QList>
#include <QPair>
#include <QString>

enum class LrcEncoding { Utf8, Utf8Bom, Gbk };

struct SongFileOptions
{
    bool write_tags = false;
    LrcEncoding lrc_encoding = LrcEncoding::Utf8;
};

namespace song_file_options {

extern const char *const kWriteTagsKey;   // "write_tags"
extern const char *const kLrcEncodingKey; // "lrc_encoding"

// The keys with their defaults, in the order they follow the two path keys in config.ini.
QList<QPair<QString, QString>> defaults();

// One choice of the lyrics encoding: its config.ini value and the text the settings page shows for it.
struct EncodingChoice
{
    LrcEncoding encoding;
    QString value;
    QString label;
};
// Every choice, the default first.
const QList<EncodingChoice> &encodings();

// Whether `value` is one that `key` takes; keys other than these two take any value.
bool isValid(const QString &key, const QString &value);

// The options that the values of the two keys give; a value that is not valid gives the default.
SongFileOptions parse(const QString &write_tags, const QString &lrc_encoding);

QString toValue(LrcEncoding encoding);

} // namespace song_file_options
