#include "downloader/SongFailure.h"

#include <QLocale>

QString SongFailure::reason() const
{
    switch (kind) {
    case None:
        return QString();
    case NoAddress:
        return QStringLiteral("没有下载地址");
    case BadAddress:
        return QStringLiteral("下载地址无效");
    case Refused:
        return QStringLiteral("服务器拒绝下载（状态码 %1）").arg(status);
    case CannotConnect:
        return QStringLiteral("无法连接服务器");
    case Certificate:
        return QStringLiteral("服务器证书不受信任");
    case TimedOut:
        return QStringLiteral("服务器响应超时");
    case ConnectionLost:
        return QStringLiteral("连接中断，歌曲未下载完整");
    case BadAnswer:
        return QStringLiteral("服务器应答无法识别");
    case FolderNotWritable:
        return QStringLiteral("下载文件夹无法写入");
    case DiskFull:
        return QStringLiteral("磁盘空间不足");
    case FileNotWritable:
        return QStringLiteral("歌曲文件无法写入");
    case TooLarge: {
        // "1 GiB", "256 KiB"; a bound that is no whole number of a unit gets a decimal.
        const bool whole = limit % 1024 == 0 || limit < 1024;
        return QStringLiteral("歌曲文件超过大小上限（%1）")
            .arg(QLocale::c().formattedDataSize(limit, whole ? 0 : 1, QLocale::DataSizeIecFormat));
    }
    case LyricsNotWritten:
        return QStringLiteral("歌曲已保存，歌词文件无法写入");
    case RecordGone:
        return QStringLiteral("搜索结果已失效，请重新搜索");
    case Stopped:
        return QStringLiteral("下载已中止");
    }
    return QString();
}

QString SongFailure::logLine() const
{
    QString line = QStringLiteral("Download failed: ") + song + QStringLiteral(": ") + reason();
    if (!detail.isEmpty())
        line += QStringLiteral(" (") + detail + QLatin1Char(')');
    return line;
}

SongFailure::Kind SongFailure::ofTransfer(platform::HttpFailure failure)
{
    using platform::HttpFailure;
    switch (failure) {
    case HttpFailure::BadAddress:
        return BadAddress;
    case HttpFailure::CannotConnect:
        return CannotConnect;
    case HttpFailure::Certificate:
        return Certificate;
    case HttpFailure::TimedOut:
        return TimedOut;
    case HttpFailure::ConnectionLost:
        return ConnectionLost;
    case HttpFailure::Stopped:
        return Stopped;
    case HttpFailure::None:
    case HttpFailure::BadAnswer:
        break;
    }
    return BadAnswer;
}

SongFailure::Kind SongFailure::ofFile(QFileDevice::FileError error, Kind otherwise)
{
    return error == QFileDevice::ResourceError ? DiskFull : otherwise;
}
