#pragma once
// A row's download status: what a worker reports for it (Music_Download_Thread::_signal2 carries it as its
// integer code), what the window's ledger keeps, and the text the status column shows for it.
#include <QString>

#include <optional>

enum class DownloadStatus : int {
    Failed = -1,    // "下载失败"
    Song = 0,       // "下载歌曲..": the song is being fetched
    Lyrics = 1,     // "下载歌词..": the song is saved, its lyrics are being written
    Done = 2,       // "下载完成"
    FoundSaved = 3, // "已存在": a song already saved under its name, not fetched again
};

namespace download_status {

constexpr int code(DownloadStatus status)
{
    return int(status);
}

// The status of a code; nullopt for a code of none.
inline std::optional<DownloadStatus> of(int value)
{
    if (value < code(DownloadStatus::Failed) || value > code(DownloadStatus::FoundSaved))
        return std::nullopt;
    return DownloadStatus(value);
}

// Whether the row's work is over: failed, done, or found saved.
constexpr bool ends(DownloadStatus status)
{
    return status == DownloadStatus::Failed || status == DownloadStatus::Done ||
           status == DownloadStatus::FoundSaved;
}

inline QString text(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::Failed:
        return QStringLiteral("下载失败");
    case DownloadStatus::Song:
        return QStringLiteral("下载歌曲..");
    case DownloadStatus::Lyrics:
        return QStringLiteral("下载歌词..");
    case DownloadStatus::Done:
        return QStringLiteral("下载完成");
    case DownloadStatus::FoundSaved:
        return QStringLiteral("已存在");
    }
    return QString();
}

} // namespace download_status
