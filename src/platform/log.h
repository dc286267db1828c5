#pragma once
// Process-wide logging: one line per message on standard error, as
//   2026-12-24 01:02:03,456  MainWinodw.cpp[line:42]  INFO: message
// Code logs with qInfo() (INFO), qWarning() (WARNING) and qCritical() (ERROR); use .noquote().
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

namespace platform::log {

// Installs the line format. Only the first call has an effect; whichever entry runs first configures it.
void configure();

// The line for one message (without the line end), as configure() writes it.
QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Tests: also hand every formatted line to `sink` (in addition to standard error). Pass {} to remove.
void setSink(std::function<void(QtMsgType type, const QString &line)> sink);

// While one lives, the warnings that its thread logs are collected in it instead of being written: how a
// caller learns what a library reports only as a warning (Qt's JPEG decoder says so of corrupt data). Scopes
// nest; the innermost collects. Configures the log, whose handler does the collecting.
class WarningCapture
{
public:
    WarningCapture();
    ~WarningCapture();
    WarningCapture(const WarningCapture &) = delete;
    WarningCapture &operator=(const WarningCapture &) = delete;

    const QStringList &warnings() const { return caught; }

private:
    friend void collect(WarningCapture *capture, const QString &message);
    QStringList caught;
    WarningCapture *outer;
};

// Writes `text` and a line end on standard output (debug output, which nothing depends on), in one write
// so that the lines of two threads never mix.
void debugLine(const QString &text);

// Flushes standard error and standard output.
void flush();

// The address with its password replaced by "***" ("https://user:***@host/"); any other text unchanged. For
// one address given whole (a setting, a typed field): the user information runs from "://" to the last "@",
// and everything after its first ":" is the password, blanks and "/" included, which is what the user meant
// even where no parser would take it so.
QString withoutPassword(const QString &address);
// `text` with the password of every address in it replaced by "***": what the log writes, the message boxes
// show and the debug lines say. Here an address's user information ends at the last "@" before the first
// "/", "?", "#" or blank after "://", as parsers read it.
QString withoutPasswords(const QString &text);

// "{'key': 'value', 'k2': 'v2'}": how maps are rendered in log lines. Backslashes, quotes and control
// characters inside keys and values are escaped as \\, \', \n, \r, \t.
QString renderMap(const QList<QPair<QString, QString>> &entries);

} // namespace platform::log
