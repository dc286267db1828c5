#pragma once
// The settings of how song and lyrics files are written, and the values that spell them in config.ini
// (whose keys and defaults are in config_ini's table). The window reads them from its settings map and hands
// them to each download worker as a value.
#include <QList>
#include <QString>

enum class LrcEncoding { Utf8, Utf8Bom, Gbk };

struct SongFileOptions
{
    bool write_tags = false;
    LrcEncoding lrc_encoding = LrcEncoding::Utf8;
    int concurrent_downloads = 1;        // songs in flight at once, 1 to 8
    bool skip_existing = false;          // a song already saved under its name is not fetched again
    QString file_name_pattern = QStringLiteral("{title} - {artist}"); // see FileNamePattern.h
    // Not a setting: the number of rows of the table a run's rows come from, whose width {index} is padded
    // to; 0: the width of the run's highest place.
    int table_rows = 0;
};

namespace song_file_options {

// One choice of the lyrics encoding: its config.ini value and the text the settings page shows for it.
struct EncodingChoice
{
    LrcEncoding encoding;
    QString value;
    QString label;
};
// Every choice, the default first.
const QList<EncodingChoice> &encodings();

// The options that the two values give ("0" or "1", and an encoding's value); any other value gives the
// default.
SongFileOptions parse(const QString &write_tags, const QString &lrc_encoding);

QString toValue(LrcEncoding encoding);

} // namespace song_file_options
