#include "downloader/LyricsText.h"

#include <QTextCodec>

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// Every line feed becomes CR LF; one already preceded by CR stays as it is.
QString withCrLf(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.count(QLatin1Char('\n')));
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') && (i == 0 || text[i - 1] != QLatin1Char('\r')))
            out += QLatin1Char('\r');
        out += text[i];
    }
    return out;
}

} // namespace

QString CleanLyrics(const QString &lyrics)
{
    return QString(lyrics).remove(QChar(0));
}

LyricsBytes EncodeLyrics(const QString &lyrics, LrcEncoding encoding)
{
    const QString text = withCrLf(CleanLyrics(lyrics));
    switch (encoding) {
    case LrcEncoding::Utf8:
        return {text.toUtf8(), false};
    case LrcEncoding::Utf8Bom:
        return {QByteArray(kUtf8Mark) + text.toUtf8(), false};
    case LrcEncoding::Gbk:
        break;
    }
    // A character GBK lacks would silently become "?"; reading the bytes back shows whether every one
    // survived.
    if (QTextCodec *gbk = QTextCodec::codecForName("GBK")) {
        const QByteArray bytes = gbk->fromUnicode(text);
        if (gbk->toUnicode(bytes) == text)
            return {bytes, false};
    }
    return {QByteArray(kUtf8Mark) + text.toUtf8(), true};
}
