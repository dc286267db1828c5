#include "platform/log.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace platform::log {

namespace {

std::atomic<bool> configured{false};
QMutex sinkMutex;
std::function<void(QtMsgType, const QString &)> &sinkRef()
{
    static std::function<void(QtMsgType, const QString &)> sink;
    return sink;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "CRITICAL";
    }
    return "INFO";
}

const char *baseName(const char *file)
{
    if (!file)
        return "unknown";
    const char *base = file;
    for (const char *p = file; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) // the logger runs at INFO level
        return;
    const QString line = formatLine(type, context, message);
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    {
        QMutexLocker lock(&sinkMutex);
        if (sinkRef())
            sinkRef()(type, line);
    }
    if (type == QtFatalMsg)
        std::fflush(stderr);
}

QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\'':
            out += QLatin1String("\\'");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c;
        }
    }
    out += QLatin1Char('\'');
    return out;
}

} // namespace

void configure()
{
    bool expected = false;
    if (configured.compare_exchange_strong(expected, true))
        qInstallMessageHandler(handler);
}

bool isConfigured()
{
    return configured.load();
}

QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) +
           QLatin1String("  ") + QString::fromUtf8(baseName(context.file)) + QLatin1String("[line:") +
           QString::number(context.line) + QLatin1String("]  ") + QLatin1String(levelName(type)) +
           QLatin1String(": ") + message;
}

void setSink(std::function<void(QtMsgType, const QString &)> sink)
{
    QMutexLocker lock(&sinkMutex);
    sinkRef() = std::move(sink);
}

void flush()
{
    std::fflush(stderr);
    std::fflush(stdout);
}

QString renderMap(const QList<QPair<QString, QString>> &entries)
{
    QString out = QStringLiteral("{");
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += QLatin1String(", ");
        out += quoted(entries[i].first) + QLatin1String(": ") + quoted(entries[i].second);
    }
    out += QLatin1Char('}');
    return out;
}

} // namespace platform::log
