#include "platform/log.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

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

// The innermost WarningCapture of this thread. A plain pointer: thread_local storage must not need a
// destructor (see SecondStamp below).
thread_local WarningCapture *capturing = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) // the logger runs at INFO level
        return;
    if (type == QtWarningMsg && capturing) {
        collect(capturing, message);
        return;
    }
    const QString line = formatLine(type, context, withoutPasswords(message));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    // Each line leaves at once: Windows' C runtime buffers standard error when it is a file or a pipe, and a
    // program that is ended (or crashes) would lose its last lines. Elsewhere stderr is unbuffered already.
    std::fflush(stderr);
    {
        QMutexLocker lock(&sinkMutex);
        if (sinkRef())
            sinkRef()(type, line);
    }
}

// "yyyy-MM-dd HH:mm:ss,zzz" in local time. QDateTime::currentDateTime() consults the time zone file on every
// call, which costs more than the rest of a log line; the local date and time are therefore worked out once
// a second (per thread) and only the milliseconds are added to them.
//
// The per-thread cache holds plain characters, not a QString: in the Windows build (mingw-w64, whose
// thread_local storage is emulated) a thread's thread_local storage is freed before the destructors of the
// objects in it run, so a QString there would be destroyed in freed memory when its thread ends, damaging
// the heap for the whole program. Workers log from their threads, and their threads end.
struct SecondStamp
{
    qint64 second = std::numeric_limits<qint64>::min();
    int length = 0;
    QChar text[32]; // "yyyy-MM-dd HH:mm:ss," takes 20
};
static_assert(std::is_trivially_destructible_v<SecondStamp>,
              "thread_local storage must not need a destructor");

void appendTimeStamp(QString &out)
{
    thread_local SecondStamp cached;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (second != cached.second) {
        const QString text =
            QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,"));
        if (text.size() > int(std::size(cached.text))) { // a year of more than four digits: not cached
            cached.second = std::numeric_limits<qint64>::min();
            out += text;
        } else {
            std::copy(text.cbegin(), text.cend(), cached.text);
            cached.length = text.size();
            cached.second = second;
        }
    }
    if (cached.second == second)
        out.append(cached.text, cached.length);
    const int ms = int(now - second * 1000);
    out += QLatin1Char(char('0' + ms / 100));
    out += QLatin1Char(char('0' + ms / 10 % 10));
    out += QLatin1Char(char('0' + ms % 10));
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

void collect(WarningCapture *capture, const QString &message)
{
    capture->caught.append(message);
}

WarningCapture::WarningCapture() : outer(capturing)
{
    configure();
    capturing = this;
}

WarningCapture::~WarningCapture()
{
    capturing = outer;
}

QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Built in one buffer: the installer logs a line per downloaded KiB.
    const char *file = baseName(context.file);
    QString line;
    line.reserve(48 + int(std::strlen(file)) + message.size());
    appendTimeStamp(line);
    line += QLatin1String("  ");
    line += QString::fromUtf8(file);
    line += QLatin1String("[line:");
    line += QString::number(context.line);
    line += QLatin1String("]  ");
    line += QLatin1String(levelName(type));
    line += QLatin1String(": ");
    line += message;
    return line;
}

void setSink(std::function<void(QtMsgType, const QString &)> sink)
{
    QMutexLocker lock(&sinkMutex);
    sinkRef() = std::move(sink);
}

void debugLine(const QString &text)
{
    const QByteArray line = withoutPasswords(text).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

namespace {

const QString kHidden = QStringLiteral("***");

} // namespace

QString withoutPassword(const QString &address)
{
    QString out = address;
    const int scheme = out.indexOf(QLatin1String("://"));
    if (scheme <= 0)
        return out;
    // The last "@" of the text: an address given whole may hold a "/" in its password, which no parser
    // would take as one, yet the user meant it.
    const int at = out.lastIndexOf(QLatin1Char('@'));
    const int colon = out.indexOf(QLatin1Char(':'), scheme + 3);
    if (at > scheme + 3 && colon >= 0 && colon < at)
        out.replace(colon + 1, at - colon - 1, kHidden);
    return out;
}

QString withoutPasswords(const QString &text)
{
    if (!text.contains(QLatin1String("://")))
        return text;
    // Built piece by piece, so that a text of many addresses costs one pass.
    QString out;
    out.reserve(text.size());
    int copied = 0;
    int at = 0;
    while ((at = text.indexOf(QLatin1String("://"), at)) >= 0) {
        const int from = at + 3;
        int end = from;
        int lastAt = -1;
        for (; end < text.size(); ++end) {
            const QChar c = text.at(end);
            if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c.isSpace())
                break;
            if (c == QLatin1Char('@'))
                lastAt = end;
        }
        int colon = from;
        while (colon < lastAt && text.at(colon) != QLatin1Char(':'))
            ++colon;
        if (colon < lastAt) {
            out += text.midRef(copied, colon + 1 - copied);
            out += kHidden;
            copied = lastAt;
        }
        at = std::max(from,
                      end - 1); // the next "://" may begin with the ":" before the "/" that ended this one
    }
    out += text.midRef(copied);
    return out;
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
