#pragma once
// The copy of one checked result row that the GUI thread hands to a download worker, so that the worker
// never reads widgets or the lookup client's live record lists.
#include <QString>
#include <QVariant>

struct MusicRow
{
    int index = 0;
    QString title;
    QString author;
    QVariant download_url; // QString, or null
    QVariant lrc;          // QString, false, or null
    QVariant pic;          // the cover's address as the lookup gave it (used only when tags are written)
    // The song's file name without extension, relative to the download folder, "/" between folders; set by
    // the worker from the file name pattern. Empty: "<title> - <artist>".
    QString file_stem;
};
