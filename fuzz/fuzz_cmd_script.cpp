// The stand-in command interpreter's script parser (cmdscript::parse), on any text, and on the
// update script that update_script() writes for any working folder. Properties: commands come in line order,
// a rejected line runs nothing of itself, quotes never survive into an argument; and the update script of
// every folder it accepts parses into its thirteen commands with the folder's paths exactly as they are,
// "%", "&", "^" and blanks included, so that no folder name can change what the script does.
#include "cmdscript.h"
#include "fuzz_support.h"
#include "update_script.h"

#include <QApplication>
#include <QTextCodec>

using namespace cmdscript;

namespace {

void checkInvariants(const QString &text, const QVector<Command> &commands)
{
    const int lines = splitLines(text).size();
    int last = 0;
    for (const Command &c : commands) {
        FUZZ_CHECK(c.line >= 1 && c.line <= lines);
        FUZZ_CHECK(c.line >= last);
        last = c.line;
        if (!c.error.isEmpty()) {
            FUZZ_CHECK(c.name.isEmpty() && c.arguments.isEmpty());
            // Nothing else of a rejected line runs.
            int ofLine = 0;
            for (const Command &d : commands)
                ofLine += d.line == c.line;
            FUZZ_CHECK(ofLine == 1);
        }
        for (const Argument &a : c.arguments)
            FUZZ_CHECK(!a.text.contains(QLatin1Char('"')));
        FUZZ_CHECK(!c.text.contains(QLatin1Char('\n')) && !c.text.contains(QLatin1Char('\r')));
    }
}

QStringList texts(const QVector<Argument> &arguments)
{
    QStringList out;
    for (const Argument &a : arguments)
        out << a.text;
    return out;
}

void checkUpdateScript(const QString &folder, QTextCodec *codec)
{
    QString why;
    const std::optional<QByteArray> script = update_script(folder, &why);
    const bool writable = !folder.contains(QLatin1Char('"')) && !folder.contains(QLatin1Char('\r')) &&
                          !folder.contains(QLatin1Char('\n')) && !folder.contains(QLatin1Char('\\')) &&
                          codec->toUnicode(codec->fromUnicode(folder)) == folder;
    FUZZ_CHECK(script.has_value() == writable);
    if (!script) {
        FUZZ_CHECK(!why.isEmpty());
        return;
    }
    const QString text = codec->toUnicode(*script);
    FUZZ_CHECK(text.split(QStringLiteral("\r\n")).size() == 13 && text.endsWith(QLatin1String("\r\nexit 1")));

    // Variables that a folder name might spell, such as %PATH% or %1: none may expand.
    ParseContext context;
    context.mode = Mode::BatchFile;
    context.environment.insert(QStringLiteral("PATH"), QStringLiteral("EXPANDED"));
    context.environment.insert(QStringLiteral("a"), QStringLiteral("EXPANDED"));
    context.parameters = QStringList{QStringLiteral("update.bat"), QStringLiteral("EXPANDED")};
    const QVector<Command> commands = parse(text, context);
    checkInvariants(text, commands);
    QStringList names;
    for (const Command &c : commands) {
        FUZZ_CHECK(c.error.isEmpty());
        names << c.name;
    }
    FUZZ_CHECK(names == QStringList({"echo", "timeout", "xcopy", "if", "echo", "timeout", "rmdir", "start",
                                     "exit", ":", "echo", "pause", "exit"}));
    const QString sep = QStringLiteral("/");
    const QString temp =
        folder.endsWith(sep) ? folder + QStringLiteral("temp") : folder + sep + QStringLiteral("temp");
    const QString program = folder.endsWith(sep) ? folder + QStringLiteral("main.exe")
                                                 : folder + sep + QStringLiteral("main.exe");
    FUZZ_CHECK(texts(commands[2].arguments) == QStringList({temp, folder, QStringLiteral("/e/y")}));
    FUZZ_CHECK(commands[2].arguments[0].quoted && commands[2].arguments[1].quoted);
    // A failed copy jumps to the failure lines; no program is deleted.
    FUZZ_CHECK(commands[3].condition->kind == Condition::ErrorLevel && !commands[3].condition->negated &&
               commands[3].condition->level == 1 && commands[3].guarded->name == QLatin1String("goto") &&
               texts(commands[3].guarded->arguments) == QStringList({QStringLiteral("failed")}));
    FUZZ_CHECK(texts(commands[7].arguments) == QStringList({QString(), program}));
    FUZZ_CHECK(commands[7].arguments[0].quoted && commands[7].arguments[1].quoted);
    FUZZ_CHECK(texts(commands[6].arguments) == QStringList({"/S", "/Q", "temp"}));
    FUZZ_CHECK(commands[9].text == QLatin1String("failed"));
    FUZZ_CHECK(commands[10].text.endsWith(QStringLiteral(" \"") + temp + QLatin1Char('"')));
    FUZZ_CHECK(texts(commands[12].arguments) == QStringList({QStringLiteral("1")}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    static QTextCodec *const gbk = QTextCodec::codecForName("GBK"); // code page 936
    fuzz::Input in(data, size);
    const uint8_t control = in.byte();
    switch (control % 3) {
    case 0:
    case 1: { // any script text, as a batch file or as a command line
        const QString text = QString::fromUtf8(in.rest());
        ParseContext context;
        context.mode = control % 3 == 0 ? Mode::BatchFile : Mode::CommandLine;
        context.environment.insert(QStringLiteral("NAME"), QStringLiteral("value with \"quote\" & amp"));
        context.parameters = QStringList{QStringLiteral("x.bat"), QStringLiteral("p 1")};
        checkInvariants(text, parse(text, context));
        break;
    }
    default: { // the update script of a working folder, in the UTF-8 or the GBK code page
        QTextCodec *codec = (control & 0x80) ? gbk : utf8;
        QTextCodec::setCodecForLocale(codec);
        checkUpdateScript(QStringLiteral("/") + QString::fromUtf8(in.rest()), codec);
        break;
    }
    }
    return 0;
}
