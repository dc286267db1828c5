// sonvire-cmd: the stand-in of cmd on systems without it, for the self-update script.
//   sonvire-cmd /c COMMAND...   runs one command line, such as "start update.bat"
//   sonvire-cmd SCRIPT.bat ...  runs a batch file with its parameters
#include "cmdscript.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTextCodec>
#include <QTextStream>

#include <cstdio>

namespace {

// Several arguments after /c are one command line again: those that a shell split off are re-quoted.
QString commandLine(const QStringList &arguments)
{
    if (arguments.size() == 1)
        return arguments.first();
    QStringList parts;
    for (const QString &argument : arguments) {
        const bool needsQuotes = argument.isEmpty() || argument.contains(QLatin1Char(' ')) ||
                                 argument.contains(QLatin1Char('\t')) || argument.contains(QLatin1Char('&'));
        parts << (needsQuotes && !argument.contains(QLatin1Char('"'))
                      ? QLatin1Char('"') + argument + QLatin1Char('"')
                      : argument);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextCodec *codec = QTextCodec::codecForLocale(); // the console's encoding on the systems it serves
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec(codec);
    err.setCodec(codec);

    cmdscript::RunContext context;
    context.interpreter = QCoreApplication::applicationFilePath();
    context.out = &out;
    context.err = &err;

    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        err << "Usage: sonvire-cmd /c COMMAND | sonvire-cmd SCRIPT.bat [PARAMETERS...]\n";
        return 1;
    }
    if (arguments.first().compare(QLatin1String("/c"), Qt::CaseInsensitive) == 0) {
        cmdscript::ParseContext parseContext;
        parseContext.mode = cmdscript::Mode::CommandLine;
        parseContext.environment = QProcessEnvironment::systemEnvironment();
        const QString line = commandLine(arguments.mid(1));
        return cmdscript::execute(cmdscript::parse(line, parseContext), context);
    }
    return cmdscript::runBatchFile(arguments.first(), arguments, context);
}
