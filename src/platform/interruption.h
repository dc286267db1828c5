#pragma once
// Whether the calling thread has been asked to stop (QThread::requestInterruption): work on a worker thread
// asks between its steps and while a transfer runs.
#include <QThread>

namespace platform {

inline bool interrupted()
{
    return QThread::currentThread()->isInterruptionRequested();
}

} // namespace platform
