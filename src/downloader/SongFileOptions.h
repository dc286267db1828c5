#pragma once
// The settings of how song and lyrics files are written. Each field but table_rows is filled from
// config.ini by its row of config_ini's table, which takes the default written here as its key's default
// (so a worker given no options and a config.ini without the key agree). The window reads them from its
// settings map and hands them to each download worker as a value.
#include "downloader/FileNamePattern.h"

#include <QString>

enum class LrcEncoding { Utf8, Utf8Bom, Gbk };

struct SongFileOptions
{
    bool write_tags = false;
    LrcEncoding lrc_encoding = LrcEncoding::Utf8;
    int concurrent_downloads = 1; // songs in flight at once, 1 to 8
    bool skip_existing = false;   // a song already saved under its name is not fetched again
    QString file_name_pattern = QString::fromLatin1(file_name_pattern::kDefault); // see FileNamePattern.h
    // Not a setting: the number of rows of the table a run's rows come from, whose width {index} is padded
    // to; 0: the width of the run's highest place.
    int table_rows = 0;
};
