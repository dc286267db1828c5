#pragma once
// Process-wide logging: one line per message on standard error, as
//   2026-12-24 01:02:03,456  MainWinodw.cpp[line:42]  INFO: message
// Code logs with qInfo() (INFO), qWarning() (WARNING) and qCritical() (ERROR); use .noquote().
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace platform::log {

// Installs the line format. Only the first call has an effect; whichever entry runs first configures it.
void configure();
bool isConfigured();

// The line for one message (without the line end), as configure() writes it.
QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Tests: also hand every formatted line to `sink` (in addition to standard error). Pass {} to remove.
void setSink(std::function<void(QtMsgType type, const QString &line)> sink);

// Writes `text` and a line end on standard output (debug output, which nothing depends on), in one write
// so that the lines of two threads never mix.
void debugLine(const QString &text);

// Flushes standard error and standard output.
void flush();

// "{'key': 'value', 'k2': 'v2'}": how maps are rendered in log lines. Backslashes, quotes and control
// characters inside keys and values are escaped as \\, \', \n, \r, \t.
QString renderMap(const QList<QPair<QString, QString>> &entries);

} // namespace platform::log
