#pragma once
// The signals of download workers, for the worker tests.
#include "downloader/Music_Thread.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <mutex>

namespace support {

// Whether qmut_1, which a worker holds from before its first signal to after its last, is free.
inline bool lockIsFree()
{
    if (!qmut_1.tryLock())
        return false;
    qmut_1.unlock();
    return true;
}

// Collects the signals of workers in the order they were emitted, each event prefixed with the worker's tag:
// "P<value>" (progress), "<index>:<status>", "<index>:why" (a failed row's reason, which reasons() holds as
// "<index>:<reason>"), "<index>:saved" (the song file, in saved()) and "end" when the worker's thread has
// finished. The signals are taken on the worker's own thread under a lock of this program's: Debian's Qt is
// not built for ThreadSanitizer, so a queued delivery through Qt's event queue would look like a race to it,
// and that queue is the window's concern, not the worker's.
class Recorder : public QObject
{
public:
    Recorder() = default;
    explicit Recorder(Music_Download_Thread *worker) { watch(worker); }

    void watch(Music_Download_Thread *worker, const QString &tag = {})
    {
        const auto direct = Qt::DirectConnection;
        connect(
            worker, &Music_Download_Thread::_signal_failure, this,
            [this, tag](int index, const SongFailure &failure) {
                const std::lock_guard<std::mutex> lock(mutex_);
                reasons_ << tag + QStringLiteral("%1:").arg(index) + failure.reason();
                all_ << tag + QStringLiteral("%1:why").arg(index);
            },
            direct);
        connect(
            worker, &Music_Download_Thread::_signal, this,
            [this, tag](int value) { add(tag + QStringLiteral("P%1").arg(value)); }, direct);
        connect(
            worker, &Music_Download_Thread::_signal2, this,
            [this, tag](int index, int status) { add(tag + QStringLiteral("%1:%2").arg(index).arg(status)); },
            direct);
        connect(
            worker, &Music_Download_Thread::_signal_saved, this,
            [this, tag](int index, const QString &path) {
                const std::lock_guard<std::mutex> lock(mutex_);
                saved_.insert(index, path);
                all_ << tag + QStringLiteral("%1:saved").arg(index);
            },
            direct);
        connect(
            worker, &QThread::finished, this, [this, tag] { add(tag + QStringLiteral("end")); }, direct);
    }
    bool waitFor(const QString &event, int timeoutMs = 120000) const
    {
        return QTest::qWaitFor([&] { return all().contains(event); }, timeoutMs);
    }

    // Every event, in order.
    QStringList all() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return copy(all_);
    }
    // The statuses, the progress and the ends alone.
    QStringList events() const { return without({QStringLiteral(":why"), QStringLiteral(":saved")}); }
    // The statuses and the progress with the places of the reasons, without the ends.
    QStringList withReasons() const { return without({QStringLiteral(":saved"), QStringLiteral("end")}); }
    QStringList reasons() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return copy(reasons_);
    }
    // The song file of each saved row.
    QMap<int, QString> saved() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return saved_;
    }
    // The events of row `index` of an untagged worker, in order, without the index ("0", "1", "why",
    // "saved"...).
    QStringList ofRow(int index) const
    {
        QStringList out;
        const QString prefix = QStringLiteral("%1:").arg(index);
        for (const QString &e : all())
            if (e.startsWith(prefix))
                out << e.mid(prefix.size());
        return out;
    }
    // The progress values of an untagged worker, in order.
    QList<int> progress() const
    {
        QList<int> out;
        for (const QString &e : all())
            if (e.startsWith('P'))
                out << e.mid(1).toInt();
        return out;
    }

private:
    // A list of its own: a shared copy would be released outside the lock while the worker appends.
    static QStringList copy(const QStringList &list)
    {
        QStringList out;
        out.reserve(list.size());
        for (const QString &item : list)
            out.append(item);
        return out;
    }
    QStringList without(const QStringList &endings) const
    {
        QStringList out;
        for (const QString &e : all()) {
            bool kept = true;
            for (const QString &ending : endings)
                kept = kept && !e.endsWith(ending);
            if (kept)
                out << e;
        }
        return out;
    }
    void add(const QString &event)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        all_ << event;
    }

    mutable std::mutex mutex_;
    QStringList all_;
    QStringList reasons_;
    QMap<int, QString> saved_;
};

} // namespace support
