#pragma once
// Shared pieces of the fuzz targets: a check that stops the run with a message (libFuzzer then keeps the
// input as a crash artifact), quiet logging, and readers that split the input into parts.
#include "platform/log.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::fuzz::fail(__FILE__, __LINE__, #cond);                                                         \
    } while (0)

namespace fuzz {

[[noreturn]] inline void fail(const char *file, int line, const char *what)
{
    std::fprintf(stderr, "\n%s:%d: property violated: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

// The program logs through Qt's message handler; a fuzz run would drown in its lines. Messages are counted
// by level instead, for targets that check which level a reader logged at.
struct LogCounts
{
    int info = 0;
    int warning = 0;
    int critical = 0;
    QString last;
    QStringList all; // every message since the last resetLog()
};

inline LogCounts &logCounts()
{
    static LogCounts counts;
    return counts;
}

inline void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    LogCounts &c = logCounts();
    c.last = message;
    if (c.all.size() < 100000) // targets reset it for each input; a bound in case one does not
        c.all.append(message);
    switch (type) {
    case QtInfoMsg:
        ++c.info;
        break;
    case QtWarningMsg:
        ++c.warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        ++c.critical;
        break;
    default:
        break;
    }
}

// Takes the program's own logging set-up first, so that no later call of it replaces this handler.
inline void silenceLogging()
{
    platform::log::configure();
    qInstallMessageHandler(quietHandler);
}

inline void resetLog()
{
    logCounts() = LogCounts();
}

// Reads the input front to back: bytes, small numbers and length-prefixed pieces, so that one input can
// drive several arguments. Reading past the end yields zeros and empty pieces.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    // A piece of at most `max` bytes: a length byte, then that many bytes.
    QByteArray piece(size_t max = 255)
    {
        size_t n = byte();
        n = qMin(qMin(n, max), left());
        QByteArray out(reinterpret_cast<const char *>(p_), int(n));
        p_ += n;
        return out;
    }

    QByteArray rest()
    {
        QByteArray out(reinterpret_cast<const char *>(p_), int(left()));
        p_ = end_;
        return out;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// UTF-16 code units straight from the bytes (lone surrogates included), as a QString may hold them.
inline QString utf16(const QByteArray &bytes)
{
    QString out(bytes.size() / 2, Qt::Uninitialized);
    for (int i = 0; i < out.size(); ++i)
        out[i] = QChar(ushort(uchar(bytes[2 * i]) | uchar(bytes[2 * i + 1]) << 8));
    return out;
}

} // namespace fuzz
