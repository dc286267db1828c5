// "update.bat": the script that replaces the program's files once the program has ended, in the spelling of
// the command interpreter that runs it.
#include "update_script.h"

#include "platform/files.h"

ScriptSpelling script_spelling()
{
    return {platform::files::separator().at(0), &platform::files::toConsoleCodePageLossy,
            &platform::files::fromConsoleCodePage, platform::files::consoleCodePageName()};
}

std::optional<QByteArray> update_script(const QString &workingDirectory, QString *why)
{
    return update_script(workingDirectory, script_spelling(), why);
}

std::optional<QByteArray> update_script(const QString &workingDirectory, const ScriptSpelling &spelling,
                                        QString *why)
{
    auto refuse = [why](const QString &reason) -> std::optional<QByteArray> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // cmd has no way to escape these inside a quoted argument.
    if (workingDirectory.contains(QLatin1Char('"')) || workingDirectory.contains(QLatin1Char('\r')) ||
        workingDirectory.contains(QLatin1Char('\n')))
        return refuse(QStringLiteral("the working folder's path holds a double quote or a line break"));
    // Where "\\" is no separator it is a character of a name, which the interpreter would still read as one:
    // the script would copy from and delete in another folder.
    if (spelling.separator != QLatin1Char('\\') && workingDirectory.contains(QLatin1Char('\\')))
        return refuse(QStringLiteral("the working folder's path holds a backslash, which the command "
                                     "interpreter reads as a separator"));
    // A path the code page cannot spell would make the script copy to and start from the wrong place.
    if (spelling.decode(spelling.encode(workingDirectory)) != workingDirectory)
        return refuse(QStringLiteral("the working folder's path can not be written in the code page %1")
                          .arg(spelling.codePage));

    auto join = [&spelling](const QString &folder, const QString &name) {
        return folder.endsWith(spelling.separator) ? folder + name : folder + spelling.separator + name;
    };
    auto argument = [](QString path) {
        path.replace(QLatin1Char('%'), QLatin1String("%%"));
        return QLatin1Char('"') + path + QLatin1Char('"');
    };
    const QString temp = argument(join(workingDirectory, QStringLiteral("temp")));
    // The copy replaces main.exe (the installer takes only a package with one at its top), so the script
    // deletes no program: a copy that fails (xcopy's status 1 and up: nothing found, a break, an
    // initialisation or a write error) leaves the program as far as it got and the temp folder whole, and
    // starts nothing.
    const QStringList lines = {
        QStringLiteral("echo 正在更新至最新版本..."),
        QStringLiteral("timeout /t 3 /nobreak"),
        QStringLiteral("xcopy ") + temp + QLatin1Char(' ') + argument(workingDirectory) +
            QStringLiteral(" /e/y"),
        QStringLiteral("if errorlevel 1 goto failed"),
        QStringLiteral("echo 更新完成，正在启动..."),
        QStringLiteral("timeout /t 3 /nobreak"),
        QStringLiteral("rmdir /S /Q temp"),
        QStringLiteral("start \"\" ") + argument(join(workingDirectory, QStringLiteral("main.exe"))),
        QStringLiteral("exit"),
        QStringLiteral(":failed"),
        QStringLiteral("echo 更新失败 (update failed), 新版本的文件在 (the new files are in) ") + temp,
        QStringLiteral("pause"),
        QStringLiteral("exit 1"),
    };
    return spelling.encode(lines.join(QStringLiteral("\r\n")));
}
