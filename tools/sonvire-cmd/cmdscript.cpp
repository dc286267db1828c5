#include "cmdscript.h"

#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <thread>

namespace cmdscript {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString skipLeading(const QString &text)
{
    int i = 0;
    while (i < text.size() && (isBlank(text[i]) || text[i] == QLatin1Char('@')))
        ++i;
    return text.mid(i);
}

// "rem" followed by the end or a blank: cmd ignores the rest of the line, "&" included.
bool isRemark(const QString &text)
{
    if (!text.startsWith(QLatin1String("rem"), Qt::CaseInsensitive))
        return false;
    return text.size() == 3 || isBlank(text[3]);
}

QString environmentValue(const QProcessEnvironment &environment, const QString &name, bool *found)
{
    *found = true;
    if (environment.contains(name))
        return environment.value(name);
    // Variable names are case-blind on Windows.
    const QStringList keys = environment.keys();
    for (const QString &key : keys) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return environment.value(key);
    }
    *found = false;
    return {};
}

// Percent expansion of one line; false with `error` set when the line uses a form this interpreter does
// not support.
bool expandPercents(const QString &line, const ParseContext &context, QString *expanded, QString *error)
{
    const bool batch = context.mode == Mode::BatchFile;
    QString out;
    out.reserve(line.size());
    const int n = line.size();
    int i = 0;
    while (i < n) {
        const QChar c = line[i];
        if (c != QLatin1Char('%')) {
            out += c;
            ++i;
            continue;
        }
        const QChar next = i + 1 < n ? line[i + 1] : QChar();
        if (batch && next == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i += 2;
            continue;
        }
        if (batch && next.isDigit() && next.unicode() < 128) {
            const int index = next.digitValue();
            out += context.parameters.value(index);
            i += 2;
            continue;
        }
        if (batch && next == QLatin1Char('*')) {
            out += context.parameters.mid(1).join(QLatin1Char(' '));
            i += 2;
            continue;
        }
        if (batch && next == QLatin1Char('~')) {
            *error = QStringLiteral("parameter modifiers (%~) are not supported");
            return false;
        }
        const int close = line.indexOf(QLatin1Char('%'), i + 1);
        if (close < 0) {
            // A lone percent sign: a batch file drops it, a command line keeps it.
            if (!batch)
                out += c;
            ++i;
            continue;
        }
        const QString name = line.mid(i + 1, close - i - 1);
        if (name.contains(QLatin1Char(':'))) {
            *error = QStringLiteral("variable modifiers (%NAME:...%) are not supported");
            return false;
        }
        bool found = false;
        const QString value = environmentValue(context.environment, name, &found);
        if (found)
            out += value;
        else if (!batch)
            out += line.mid(i, close - i + 1);
        i = close + 1;
    }
    *expanded = out;
    return true;
}

// Splits an expanded line at every "&" outside double quotes and removes the escaping carets.
bool splitCommands(const QString &line, QStringList *commands, QString *error)
{
    QString current;
    bool quoted = false;
    const int n = line.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (quoted) {
            current += c;
            if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        switch (c.unicode()) {
        case '"':
            quoted = true;
            current += c;
            break;
        case '^':
            if (i + 1 == n) {
                *error = QStringLiteral("a line continued with \"^\" is not supported");
                return false;
            }
            current += line[++i];
            break;
        case '&':
            if (i + 1 < n && line[i + 1] == QLatin1Char('&')) {
                *error = QStringLiteral("\"&&\" is not supported");
                return false;
            }
            commands->append(current);
            current.clear();
            break;
        case '|':
            *error = i + 1 < n && line[i + 1] == QLatin1Char('|')
                         ? QStringLiteral("\"||\" is not supported")
                         : QStringLiteral("pipes (\"|\") are not supported");
            return false;
        case '<':
        case '>':
            *error = QStringLiteral("redirection (\"%1\") is not supported").arg(c);
            return false;
        default:
            current += c;
        }
    }
    commands->append(current);
    return true;
}

bool isEchoSeparator(QChar c)
{
    return QStringLiteral(" \t.:/\\,;=+([]").contains(c);
}

// The next argument of `text` from `*pos` on: blanks and tabs separate, double quotes group and are removed.
// false when only blanks remain.
bool takeArgument(const QString &text, int *pos, Argument *argument)
{
    const int n = text.size();
    int i = *pos;
    while (i < n && isBlank(text[i]))
        ++i;
    if (i == n) {
        *pos = i;
        return false;
    }
    *argument = Argument();
    bool quoted = false;
    for (; i < n && (quoted || !isBlank(text[i])); ++i) {
        if (text[i] == QLatin1Char('"')) {
            quoted = !quoted;
            argument->quoted = true;
        } else {
            argument->text += text[i];
        }
    }
    *pos = i;
    return true;
}

QVector<Argument> splitArguments(const QString &text)
{
    QVector<Argument> arguments;
    int pos = 0;
    Argument argument;
    while (takeArgument(text, &pos, &argument))
        arguments.append(argument);
    return arguments;
}

bool isWord(const Argument &argument, const char *word)
{
    return !argument.quoted && argument.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

QString canonicalName(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("erase"))
        return QStringLiteral("del");
    if (lower == QLatin1String("rd"))
        return QStringLiteral("rmdir");
    static const QStringList known = {
        QStringLiteral("echo"),  QStringLiteral("timeout"), QStringLiteral("del"),  QStringLiteral("xcopy"),
        QStringLiteral("rmdir"), QStringLiteral("start"),   QStringLiteral("exit"), QStringLiteral("if"),
        QStringLiteral("goto"),  QStringLiteral("pause")};
    return known.contains(lower) ? lower : name;
}

bool parseIf(const QString &rest, int line, Command *command, QString *error);

// One command of a line; false when there is none (an empty text).
bool parseCommand(const QString &raw, int line, Command *command, QString *error)
{
    const QString text = skipLeading(raw);
    if (text.isEmpty())
        return false;
    command->line = line;
    if (text.startsWith(QLatin1Char('(')) || text.startsWith(QLatin1Char(')'))) {
        *error = QStringLiteral("blocks in parentheses are not supported");
        return false;
    }
    if (text.startsWith(QLatin1String("echo"), Qt::CaseInsensitive) &&
        (text.size() == 4 || isEchoSeparator(text[4]))) {
        command->name = QStringLiteral("echo");
        const QString rest = text.mid(5);
        if (text.size() == 4 || (isBlank(text[4]) && rest.trimmed().isEmpty())) {
            command->text = QStringLiteral("ECHO is off.");
        } else if (isBlank(text[4]) &&
                   (rest.trimmed().compare(QLatin1String("on"), Qt::CaseInsensitive) == 0 ||
                    rest.trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)) {
            command->arguments.append({rest.trimmed().toLower(), false});
        } else {
            command->text = rest;
        }
        return true;
    }
    int end = 0;
    QString name;
    if (text.startsWith(QLatin1Char('"'))) {
        end = text.indexOf(QLatin1Char('"'), 1);
        end = end < 0 ? text.size() : end + 1;
        name = text.mid(1, end - 1);
        name.remove(QLatin1Char('"'));
    } else {
        while (end < text.size() && !isBlank(text[end]) && text[end] != QLatin1Char('/'))
            ++end;
        name = text.left(end);
    }
    command->name = canonicalName(name);
    if (command->name == QLatin1String("if"))
        return parseIf(text.mid(end), line, command, error);
    command->arguments = splitArguments(text.mid(end));
    return true;
}

// "if [not] errorlevel N COMMAND" and "if [not] exist PATH COMMAND", after the name.
bool parseIf(const QString &rest, int line, Command *command, QString *error)
{
    int pos = 0;
    Argument word;
    Condition condition;
    if (takeArgument(rest, &pos, &word) && isWord(word, "not")) {
        condition.negated = true;
        takeArgument(rest, &pos, &word);
    }
    Argument operand;
    const bool errorLevel = isWord(word, "errorlevel");
    if (!errorLevel && !isWord(word, "exist")) {
        *error = QStringLiteral("if supports only the conditions errorlevel and exist");
        return false;
    }
    if (!takeArgument(rest, &pos, &operand)) {
        *error = QStringLiteral("if %1 without its operand").arg(word.text.toLower());
        return false;
    }
    if (errorLevel) {
        condition.kind = Condition::ErrorLevel;
        bool number = !operand.quoted && !operand.text.isEmpty();
        for (const QChar c : operand.text)
            number = number && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        condition.level = number ? operand.text.toInt(&number) : 0;
        if (!number) {
            *error = QStringLiteral("if errorlevel takes a number, not %1").arg(operand.text);
            return false;
        }
    } else {
        condition.kind = Condition::Exist;
        if (operand.text.contains(QLatin1Char('*')) || operand.text.contains(QLatin1Char('?'))) {
            *error = QStringLiteral("wildcards in if exist are not supported");
            return false;
        }
        condition.path = operand.text;
    }
    Command guarded;
    if (!parseCommand(rest.mid(pos), line, &guarded, error)) {
        if (error->isEmpty())
            *error = QStringLiteral("if without a command");
        return false;
    }
    for (const Argument &argument : qAsConst(guarded.arguments))
        if (isWord(argument, "else")) {
            *error = QStringLiteral("else is not supported");
            return false;
        }
    command->condition = condition;
    command->guarded = std::make_shared<const Command>(guarded);
    return true;
}

} // namespace

QStringList splitLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.remove(QLatin1Char('\r'));
    return lines;
}

QVector<Command> parse(const QString &text, const ParseContext &context)
{
    QVector<Command> commands;
    const QStringList lines = splitLines(text);
    for (int index = 0; index < lines.size(); ++index) {
        const QString &line = lines[index];
        const QString start = skipLeading(line);
        if (start.startsWith(QLatin1Char(':'))) {
            // A label: the name runs to the first blank; what follows is a comment. A command line has none.
            if (context.mode == Mode::BatchFile) {
                Command label;
                label.line = index + 1;
                label.name = QStringLiteral(":");
                int end = 1;
                while (end < start.size() && !isBlank(start[end]))
                    ++end;
                label.text = start.mid(1, end - 1);
                commands.append(label);
            }
            continue;
        }
        if (start.isEmpty() || isRemark(start))
            continue;

        auto reject = [&](const QString &why) {
            Command rejected;
            rejected.line = index + 1;
            rejected.error =
                context.mode == Mode::BatchFile
                    ? QStringLiteral("Line %1: %2, the line is not run: %3").arg(index + 1).arg(why, line)
                    : QStringLiteral("%1, the command is not run: %2").arg(why, line);
            commands.append(rejected);
        };

        QString expanded;
        QString error;
        QStringList pieces;
        if (!expandPercents(line, context, &expanded, &error) || !splitCommands(expanded, &pieces, &error)) {
            reject(error);
            continue;
        }
        QVector<Command> ofLine;
        for (const QString &piece : pieces) {
            Command command;
            if (!ofLine.isEmpty() && ofLine.constLast().name == QLatin1String("if")) {
                // cmd would guard the rest of the line too.
                error = QStringLiteral("\"&\" after an if is not supported");
                break;
            }
            if (parseCommand(piece, index + 1, &command, &error))
                ofLine.append(command);
            else if (!error.isEmpty())
                break;
            else if (pieces.size() > 1)
                error = QStringLiteral("\"&\" without a command beside it is not supported");
        }
        if (!error.isEmpty())
            reject(error);
        else
            commands += ofLine;
    }
    return commands;
}

namespace {

// A path of the script, relative to the current folder, with "\" or "/" as separators (both are on Windows,
// where QDir turns "\" into "/" all the same).
QString resolvePath(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

struct Switches
{
    QStringList names; // lower case, without "/"
    QVector<Argument> positional;
};

Switches splitSwitches(const QVector<Argument> &arguments)
{
    Switches result;
    for (const Argument &argument : arguments) {
        if (!argument.quoted && argument.text.startsWith(QLatin1Char('/'))) {
            const QStringList names = argument.text.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            result.names += names;
            if (names.isEmpty())
                result.names += QString();
        } else {
            result.positional.append(argument);
        }
    }
    return result;
}

// The first switch not in `allowed`, or a null string.
QString invalidSwitch(const Switches &switches, const QStringList &allowed)
{
    for (const QString &name : switches.names) {
        if (!allowed.contains(name))
            return QLatin1Char('/') + name;
    }
    return {};
}

class Runner
{
public:
    explicit Runner(const RunContext &context)
        : out(*context.out), err(*context.err), interpreter(context.interpreter)
    {
    }

    // Runs `command` and answers the new error level. A goto leaves its label in `jump`.
    int run(const Command &command, bool *stop)
    {
        if (!command.error.isEmpty()) {
            err << command.error << '\n';
            return 1;
        }
        const QString &name = command.name;
        if (name == QLatin1String(":"))
            return lastStatus;
        if (name == QLatin1String("echo")) {
            echo(command);
            return lastStatus;
        }
        if (name == QLatin1String("if"))
            return holds(*command.condition) ? run(*command.guarded, stop) : lastStatus;
        if (name == QLatin1String("goto"))
            return gotoLabel(command);
        if (name == QLatin1String("pause"))
            return pause();
        if (name == QLatin1String("timeout"))
            return timeout(command);
        if (name == QLatin1String("del"))
            return del(command);
        if (name == QLatin1String("xcopy"))
            return xcopy(command);
        if (name == QLatin1String("rmdir"))
            return rmdir(command);
        if (name == QLatin1String("start"))
            return start(command);
        if (name == QLatin1String("exit")) {
            *stop = true;
            return exitCode(command);
        }
        err << QStringLiteral(
                   "'%1' is not recognized as an internal or external command, operable program or "
                   "batch file.")
                   .arg(name)
            << '\n';
        return 9009;
    }

    void flush()
    {
        out.flush();
        err.flush();
    }

private:
    void echo(const Command &command)
    {
        if (command.arguments.isEmpty())
            out << command.text << '\n';
    }

    bool holds(const Condition &condition)
    {
        bool result = false;
        if (condition.kind == Condition::ErrorLevel) {
            result = lastStatus >= condition.level;
        } else {
            const QFileInfo info(resolvePath(condition.path));
            result = info.exists() || info.isSymLink();
        }
        return result != condition.negated;
    }

    int gotoLabel(const Command &command)
    {
        if (command.arguments.isEmpty()) {
            err << "No batch label specified to GOTO command.\n";
            return 1;
        }
        QString label = command.arguments.first().text;
        if (label.startsWith(QLatin1Char(':')))
            label.remove(0, 1);
        jump = label;
        return lastStatus;
    }

    int pause()
    {
        out << "Press any key to continue . . . ";
        flush();
        std::getchar(); // a character, or the end of the input
        out << '\n';
        return lastStatus;
    }

    int timeout(const Command &command)
    {
        QString value;
        bool noBreak = false;
        const QVector<Argument> &arguments = command.arguments;
        for (int i = 0; i < arguments.size(); ++i) {
            const QString option = arguments[i].quoted ? QString() : arguments[i].text.toLower();
            if (option == QLatin1String("/t") && i + 1 < arguments.size() && value.isNull()) {
                value = arguments[++i].text;
            } else if (option == QLatin1String("/nobreak")) {
                noBreak = true;
            } else if (!option.startsWith(QLatin1Char('/')) && value.isNull()) {
                value = arguments[i].text;
            } else {
                err << QStringLiteral("ERROR: Invalid argument/option - '%1'.").arg(arguments[i].text)
                    << '\n';
                return 1;
            }
        }
        bool ok = false;
        const int seconds = value.toInt(&ok);
        if (!ok || seconds < 0 || seconds > 99999) {
            err << "ERROR: Invalid value for timeout (/T) specified. Valid range is 0 to 99999.\n";
            return 1;
        }
        // No key can cut the wait short here: standard input is not a console.
        Q_UNUSED(noBreak)
        out << QStringLiteral("Waiting for %1 seconds, press CTRL+C to quit ...").arg(seconds) << '\n';
        flush();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return 0;
    }

    int del(const Command &command)
    {
        const Switches switches = splitSwitches(command.arguments);
        const QString invalid = invalidSwitch(switches, {QStringLiteral("f"), QStringLiteral("q")});
        if (!invalid.isNull()) {
            err << "Invalid switch - " << invalid << '\n';
            return 1;
        }
        if (switches.positional.isEmpty()) {
            err << "The syntax of the command is incorrect.\n";
            return 1;
        }
        int status = 0;
        for (const Argument &argument : switches.positional) {
            if (argument.text.contains(QLatin1Char('*')) || argument.text.contains(QLatin1Char('?'))) {
                err << "Wildcards are not supported: " << argument.text << '\n';
                status = 1;
                continue;
            }
            const QString path = resolvePath(argument.text);
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink()) {
                err << "Could Not Find " << shown(path) << '\n';
                status = 1;
            } else if (info.isDir() && !info.isSymLink()) {
                err << shown(path) << " is a folder; del of a folder is not supported.\n";
                status = 1;
            } else if (QFile file(path); !file.remove()) {
                err << "Could not delete " << shown(path) << ": " << file.errorString() << '\n';
                status = 1;
            }
        }
        return status;
    }

    struct CopyOptions
    {
        bool subfolders = false;
        bool emptyFolders = false;
        bool overwrite = false;
        bool quiet = false;
    };

    // Replaces the target by write-then-rename, so that a running executable can be replaced and a
    // failed copy leaves the old file whole.
    bool copyFile(const QString &source, const QString &target)
    {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            err << "Could not read " << shown(source) << ": " << in.errorString() << '\n';
            return false;
        }
        QSaveFile outFile(target);
        outFile.setDirectWriteFallback(false);
        if (!outFile.open(QIODevice::WriteOnly)) {
            err << "Could not write " << shown(target) << ": " << outFile.errorString() << '\n';
            return false;
        }
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        for (;;) {
            const qint64 got = in.read(buffer.data(), buffer.size());
            if (got < 0) {
                err << "Could not read " << shown(source) << ": " << in.errorString() << '\n';
                outFile.cancelWriting();
                return false;
            }
            if (got == 0)
                break;
            if (outFile.write(buffer.constData(), got) != got)
                break;
        }
        if (!outFile.commit()) {
            err << "Could not write " << shown(target) << ": " << outFile.errorString() << '\n';
            return false;
        }
        QFile::setPermissions(target, in.permissions());
        return true;
    }

    // Copies the content of folder `source` into folder `target`, stopping at the first entry that cannot be
    // copied (false then).
    bool copyTree(const QString &source, const QString &target, const CopyOptions &options, int *copied)
    {
        const QFileInfoList entries = QDir(source).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &entry : entries) {
            const QString to = target + QLatin1Char('/') + entry.fileName();
            const QFileInfo toInfo(to);
            if (entry.isDir()) {
                if (!options.subfolders)
                    continue;
                if (entry.isSymLink()) {
                    err << "Skipped the link to a folder " << shown(entry.filePath()) << '\n';
                    return false;
                }
                if (toInfo.exists() && !toInfo.isDir()) {
                    err << "Unable to create directory - " << shown(to) << " (a file has its name)\n";
                    return false;
                }
                const bool existed = toInfo.isDir();
                if (!QDir().mkpath(to)) {
                    err << "Unable to create directory - " << shown(to) << '\n';
                    return false;
                }
                const int before = *copied;
                if (!copyTree(entry.filePath(), to, options, copied))
                    return false;
                if (!options.emptyFolders && !existed && *copied == before)
                    QDir().rmdir(to);
                continue;
            }
            if (toInfo.isDir() && !toInfo.isSymLink()) {
                err << "Cannot copy a file over the folder " << shown(to) << '\n';
                return false;
            }
            if (toInfo.exists() && !options.overwrite) {
                err << "Not overwritten (no /y): " << shown(to) << '\n';
                continue;
            }
            if (!copyFile(entry.filePath(), to))
                return false;
            if (!options.quiet)
                out << shown(entry.filePath()) << '\n';
            ++*copied;
        }
        return true;
    }

    // xcopy's statuses.
    enum XcopyStatus { Copied = 0, NothingFound = 1, InitError = 4, WriteError = 5 };

    int xcopy(const Command &command)
    {
        const Switches switches = splitSwitches(command.arguments);
        const QString invalid =
            invalidSwitch(switches, {QStringLiteral("e"), QStringLiteral("s"), QStringLiteral("y"),
                                     QStringLiteral("i"), QStringLiteral("q")});
        if (!invalid.isNull()) {
            err << "Invalid switch - " << invalid << '\n';
            return InitError;
        }
        if (switches.positional.size() != 2) {
            err << "Invalid number of parameters\n";
            return InitError;
        }
        CopyOptions options;
        options.emptyFolders = switches.names.contains(QLatin1String("e"));
        options.subfolders = options.emptyFolders || switches.names.contains(QLatin1String("s"));
        options.overwrite = switches.names.contains(QLatin1String("y"));
        options.quiet = switches.names.contains(QLatin1String("q"));
        const QString source = resolvePath(switches.positional[0].text);
        const QString target = resolvePath(switches.positional[1].text);
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.exists()) {
            err << "File not found - " << shown(source) << '\n';
            return InitError;
        }
        if (QFileInfo(target).exists() && !QFileInfo(target).isDir()) {
            err << "The target is not a folder: " << shown(target) << '\n';
            return InitError;
        }
        if (!QDir().mkpath(target)) {
            err << "Unable to create directory - " << shown(target) << '\n';
            return InitError;
        }
        int copied = 0;
        bool ok = true;
        if (sourceInfo.isDir()) {
            ok = copyTree(source, target, options, &copied);
        } else {
            const QString to = target + QLatin1Char('/') + sourceInfo.fileName();
            if (QFileInfo::exists(to) && !options.overwrite) {
                err << "Not overwritten (no /y): " << shown(to) << '\n';
            } else if (copyFile(source, to)) {
                if (!options.quiet)
                    out << shown(source) << '\n';
                copied = 1;
            } else {
                ok = false;
            }
        }
        out << copied << " File(s) copied\n";
        if (!ok)
            return WriteError;
        return copied > 0 ? Copied : NothingFound;
    }

    int rmdir(const Command &command)
    {
        const Switches switches = splitSwitches(command.arguments);
        const QString invalid = invalidSwitch(switches, {QStringLiteral("s"), QStringLiteral("q")});
        if (!invalid.isNull()) {
            err << "Invalid switch - " << invalid << '\n';
            return 1;
        }
        const bool tree = switches.names.contains(QLatin1String("s"));
        if (tree && !switches.names.contains(QLatin1String("q"))) {
            // cmd would ask for a confirmation here, which a detached script cannot answer.
            err << "rmdir /s without /q asks for a confirmation, which is not supported.\n";
            return 1;
        }
        if (switches.positional.isEmpty()) {
            err << "The syntax of the command is incorrect.\n";
            return 1;
        }
        int status = 0;
        for (const Argument &argument : switches.positional) {
            const QString path = resolvePath(argument.text);
            const QFileInfo info(path);
            bool removed = false;
            if (info.isSymLink()) {
                // A link is removed itself; the folder it points to stays untouched.
                removed = info.isDir() && QFile::remove(path);
            } else if (!info.exists()) {
                err << "The system cannot find the file specified: " << shown(path) << '\n';
                status = 1;
                continue;
            } else if (info.isDir()) {
                removed = tree ? QDir(path).removeRecursively() : QDir().rmdir(path);
            }
            if (!info.isDir()) {
                err << "The directory name is invalid: " << shown(path) << '\n';
                status = 1;
            } else if (!removed) {
                err << (tree ? "Could not remove all of " : "The directory is not empty: ") << shown(path)
                    << '\n';
                status = 1;
            }
        }
        return status;
    }

    int start(const Command &command)
    {
        const QVector<Argument> &arguments = command.arguments;
        int index = 0;
        if (!arguments.isEmpty() && arguments[0].quoted)
            ++index; // the window title, which a detached process without a console has no use for
        if (index < arguments.size() && !arguments[index].quoted &&
            arguments[index].text.startsWith(QLatin1Char('/'))) {
            err << "The switches of start are not supported: " << arguments[index].text << '\n';
            return 1;
        }
        if (index >= arguments.size()) {
            err << "start without a program (a new interactive interpreter) is not supported.\n";
            return 1;
        }
        const QString program = resolvePath(arguments[index].text);
        QStringList programArguments;
        for (int i = index + 1; i < arguments.size(); ++i)
            programArguments << arguments[i].text;
        if (!QFileInfo(program).isFile()) {
            err << "The system cannot find the file " << shown(program) << ".\n";
            return 1;
        }
        QProcess process;
        const QString suffix = QFileInfo(program).suffix().toLower();
        if (suffix == QLatin1String("bat") || suffix == QLatin1String("cmd")) {
            process.setProgram(interpreter);
            process.setArguments(QStringList{program} + programArguments);
        } else {
            process.setProgram(program);
            process.setArguments(programArguments);
        }
        // A new session with nothing of ours attached: it outlives this interpreter and whoever started it.
        process.setWorkingDirectory(QDir::currentPath());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        if (!process.startDetached()) {
            err << "Could not start " << shown(process.program()) << ": " << process.errorString() << '\n';
            return 1;
        }
        return 0;
    }

    int exitCode(const Command &command)
    {
        const Switches switches = splitSwitches(command.arguments);
        if (switches.positional.isEmpty())
            return lastStatus;
        return switches.positional[0].text.toInt();
    }

public:
    int lastStatus = 0;          // the error level
    std::optional<QString> jump; // the label of a goto just run

private:
    QTextStream &out;
    QTextStream &err;
    QString interpreter;
};

} // namespace

namespace {

// The index of the label `name` after `from`, else from the start up to `from`; -1 when there is none.
int findLabel(const QVector<Command> &commands, int from, const QString &name)
{
    const int n = commands.size();
    for (int step = 1; step <= n; ++step) {
        const Command &command = commands[(from + step) % n];
        if (command.name == QLatin1String(":") && command.text.compare(name, Qt::CaseInsensitive) == 0)
            return (from + step) % n;
    }
    return -1;
}

} // namespace

int execute(const QVector<Command> &commands, const RunContext &context)
{
    Runner runner(context);
    int index = 0;
    while (index < commands.size()) {
        bool stop = false;
        runner.lastStatus = runner.run(commands[index], &stop);
        runner.flush();
        if (stop)
            break;
        if (runner.jump) {
            const QString label = *runner.jump;
            runner.jump.reset();
            if (label.compare(QLatin1String("eof"), Qt::CaseInsensitive) == 0)
                break;
            const int target = findLabel(commands, index, label);
            if (target < 0) {
                *context.err << "The system cannot find the batch label specified - " << label << '\n';
                context.err->flush();
                runner.lastStatus = 1;
                break;
            }
            index = target;
        }
        ++index;
    }
    return runner.lastStatus;
}

int runBatchFile(const QString &path, const QStringList &parameters, const RunContext &context)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *context.err << "Could not open the batch file " << shown(path) << ": " << file.errorString() << '\n';
        context.err->flush();
        return 1;
    }
    ParseContext parseContext;
    parseContext.mode = Mode::BatchFile;
    parseContext.environment = QProcessEnvironment::systemEnvironment();
    parseContext.parameters = parameters;
    const QString text = platform::files::fromConsoleCodePage(file.readAll());
    file.close();
    return execute(parse(text, parseContext), context);
}

} // namespace cmdscript
