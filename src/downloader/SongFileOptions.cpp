#include "downloader/SongFileOptions.h"

namespace song_file_options {

const QList<EncodingChoice> &encodings()
{
    static const QList<EncodingChoice> choices{
        {LrcEncoding::Utf8, QStringLiteral("UTF-8"), QStringLiteral("UTF-8")},
        {LrcEncoding::Utf8Bom, QStringLiteral("UTF-8-BOM"), QStringLiteral("UTF-8（带BOM）")},
        {LrcEncoding::Gbk, QStringLiteral("GBK"), QStringLiteral("GBK（车载设备）")},
    };
    return choices;
}

SongFileOptions parse(const QString &write_tags, const QString &lrc_encoding)
{
    SongFileOptions options;
    options.write_tags = write_tags == QLatin1String("1");
    for (const EncodingChoice &choice : encodings())
        if (choice.value == lrc_encoding)
            options.lrc_encoding = choice.encoding;
    return options;
}

QString toValue(LrcEncoding encoding)
{
    for (const EncodingChoice &choice : encodings())
        if (choice.encoding == encoding)
            return choice.value;
    return QString();
}

} // namespace song_file_options
