#pragma once
// The song lookup client: posts one query at a time to the song lookup service and keeps every hit received
// since the last Clear() as song records in five parallel lists of equal length. It also writes song and
// lyrics files for the download worker (SetDownLoadPath, DownLoadMusic, DownLoadLrc).
//
// Values that may be text, false or null are QVariants: a QString, a bool false, or a null QVariant().
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

struct MusicRow;

class MusicDownLoad
{
public:
    MusicDownLoad();

    void SetMusicUrl(const QString &_filter, const QString &_platform, const QString &music_id);
    // (1, "") after appending the page's records; (0, message fit for the user) on any failure.
    QPair<int, QString> RequestMusicParse(const QString &_filter, const QString &_type);
    void Clear();

    void SetDownLoadPath(const QString &path);
    int DownLoadMusic(const MusicRow &row); // 0 when the song file was written, else -1
    void DownLoadLrc(const MusicRow &row);

    QString req_url;
    QString music_url; // null until first set
    int music_page = 1;
    QStringList music_title;
    QStringList music_author;
    QVariantList music_lrc;
    QVariantList music_download_url;
    QVariantList music_pic_url;
    QString Download_path; // null until first set
};
