#pragma once
// The stand-in command interpreter of systems without cmd: a parser and an executor for the few commands
// the self-update script uses, with cmd's rules for the parts of the syntax those commands need.
//
// Supported, as cmd does it in a batch file:
// - Lines end at LF; every CR is removed. Leading blanks, tabs and "@" are skipped. Empty lines and "rem"
//   lines do nothing. A line that starts with ":" is a label, whose name runs to the first blank (a command
//   line has no labels).
// - Percent expansion, once per line before anything else: "%%" is "%"; "%0" to "%9" and "%*" are the
//   batch file's parameters (empty when missing); "%NAME%" is the environment variable NAME (its name
//   matched regardless of case), or nothing when it is not set; a "%" with no closing "%" is dropped.
//   The modifiers "%~..." and "%NAME:...%" are not supported: such a line is rejected.
//   On a command line ("sonvire-cmd /c ...") only a set "%NAME%" expands; every other "%" stays.
// - Outside double quotes: "^" makes the next character literal; a single "&" separates two commands.
//   "&&", "||", "|", "<", ">" (pipes, redirection, conditions), a "(" that opens a block and a "^" at the
//   end of a line (continuation) are not supported: the whole line is rejected with an error and none of
//   it runs.
// - The command name ends at a blank, a tab, "/" or the end; it matches regardless of case.
// - echo prints the rest of its command verbatim (quotes included) after the one character that follows
//   "echo" (a blank, ".", ":", "/" ...): "echo." prints an empty line. "echo on" and "echo off" print
//   nothing, and bare "echo" prints "ECHO is off.": this interpreter never echoes the commands it runs.
// - Other commands take arguments separated by blanks and tabs; double quotes group blanks into an
//   argument and are removed ("" is an empty argument). An unquoted argument that starts with "/" holds
//   switches ("/e/y" is /e and /y). Paths accept "\" and "/" as separators, and relative paths resolve
//   against the current folder. Unlike cmd's built-in commands, "," ";" "=" are no argument separators.
//
// - The error level is the status of the last command run, except that echo, goto, pause, labels and an if
//   whose condition does not hold leave it as it was (as cmd's own commands do).
//
// Commands: echo; timeout [/t] N [/nobreak] (waits N seconds, no key cuts it short); del [/f] [/q] FILE...
// (no wildcards, no folders); xcopy SRC DST [/e] [/s] [/y] [/i] [/q] (stops at the first file or folder it
// cannot copy, and answers xcopy's status: 0 copied, 1 nothing found to copy, 4 a wrong command or a missing
// source, 5 a write error); rmdir [/s [/q]] DIR...; start ["title"] PROGRAM [ARGS...] (a program detached
// without a shell, or a .bat/.cmd file in a new detached interpreter; both inherit the current folder);
// if [not] errorlevel N COMMAND (the error level is N or more) and if [not] exist PATH COMMAND (no
// wildcards; nothing may follow COMMAND after "&", and there is no else); goto [:]LABEL (searched from the
// next line to the end, then from the start, its name matched regardless of case; "goto :eof" ends the
// script; a label that is not there ends it with an error); pause (waits for one character of standard
// input, or its end); exit [/b] [CODE]. Any other name prints an error line and the script goes on with the
// next command, as cmd does.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>

class QTextCodec;
class QTextStream;

namespace cmdscript {

enum class Mode {
    BatchFile,  // a script file
    CommandLine // the text after "/c"
};

struct Argument
{
    QString text;        // quotes removed
    bool quoted = false; // a double quote appeared in it: never a switch, and for start, a title
};

// The condition of an "if".
struct Condition
{
    enum Kind { ErrorLevel, Exist };
    Kind kind = ErrorLevel;
    bool negated = false; // "if not"
    int level = 0;        // ErrorLevel: true when the error level is at least this
    QString path;         // Exist: true when a file or folder is there
};

struct Command
{
    int line = 0;                // 1-based line of the script
    QString name;                // lower case ("xcopy"); for an unknown command as written; ":" for a label
    QString text;                // echo: what it prints, without the line end; a label: its name
    QVector<Argument> arguments; // every command but echo and if; echo on/off: the one argument "on" or "off"
    QString error;               // not empty: the line cannot be run; it is reported instead
    std::optional<Condition> condition;     // if: its condition
    std::shared_ptr<const Command> guarded; // if: the command it runs when the condition holds
};

struct ParseContext
{
    Mode mode = Mode::BatchFile;
    QProcessEnvironment environment; // for %NAME%
    QStringList parameters;          // %0 (the batch file as named), %1...
};

// Splits `text` into lines at LF and removes every CR, as cmd reads a batch file.
QStringList splitLines(const QString &text);

// Every command of `text`, in order. Depends on nothing but its arguments.
QVector<Command> parse(const QString &text, const ParseContext &context = {});

struct RunContext
{
    QString interpreter;        // the program that runs a started batch file: this interpreter
    QTextStream *out = nullptr; // echo and progress lines
    QTextStream *err = nullptr; // error lines
};

// Runs `commands` in the current folder and answers the exit status: the CODE of exit, or else the error
// level (0 when the last command that sets it succeeded, 1 or a command's own status such as xcopy's when
// it failed, 9009 for an unknown command).
int execute(const QVector<Command> &commands, const RunContext &context);

// Reads the batch file at `path` (in the console's code page, see platform/files.h), parses it with
// `parameters` and the process environment, and runs it. A file that cannot be read prints an error line and
// answers 1.
int runBatchFile(const QString &path, const QStringList &parameters, const RunContext &context);

} // namespace cmdscript
