#pragma once
// What the update tests share: the stand-ins of the remote configuration and file-sharing services with a
// publisher key (Stage), package routes with faults, a driver that presses the update dialog's buttons from
// a timer, and the child entry that runs the update gate in a process of its own, for the paths that end
// the process.
#include "platform/log.h"
#include "platform/signature.h"
#include "standin/config_service.h"
#include "standin/share_service.h"
#include "standin/standin.h"
#include "support/support.h"
#include "update.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <memory>

namespace updatetest {

// The program's own version in every gate run of these tests.
inline const QString localVersion = QStringLiteral("1.0.2.2");

inline QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The remote configuration service with two products (the second is the program's) and the file-sharing
// service, on one loopback server; a publisher key pair.
struct Stage
{
    standin::Server server;
    standin::ConfigService config{server};
    standin::ShareService share{server};
    platform::signature::KeyPair key = platform::signature::keypair();
    QString productId;
    int shares = 0;

    Stage()
    {
        config.addProduct(QStringLiteral("其他"));
        productId = QString::fromStdString(
            config.addProduct(QStringLiteral("sonvire"))["productId"].get<std::string>());
    }

    QString publicKey() const { return QString::fromLatin1(key.publicKey.toBase64()); }

    QString signatureOf(const QString &version, const QByteArray &package) const
    {
        return platform::signature::sign(key.secretKey, version, sha256Hex(package));
    }

    // Publishes the version record; `signature` nullopt leaves the member out.
    void publish(const QString &version, const QString &link, const QString &notes,
                 const std::optional<QString> &signature)
    {
        standin::Json record = {{"version", version.toStdString()},
                                {"downloadpath", link.toStdString()},
                                {"information", notes.toStdString()}};
        if (signature)
            record["signature"] = signature->toStdString();
        config.setRecord(productId, record);
    }

    // Serves `route` at `path` and shares it: the share link's last redirect leads there.
    QString shareRoute(const std::string &path, standin::Handler route)
    {
        server.get(path, std::move(route));
        return share.shareTarget("s" + std::to_string(++shares), server.url(path));
    }

    // Serves `package` with its content-length and shares it.
    QString sharePackage(const std::string &path, const QByteArray &package)
    {
        const std::string data = package.toStdString();
        return shareRoute(path, [data](const httplib::Request &, httplib::Response &res) {
            standin::reply(res, 200, data, "application/zip");
        });
    }

    // The settings of a program that talks to these stand-ins.
    QMap<QString, QString> settings() const
    {
        return {{"SONVIRE_CONFIG_URL", config.baseUrl()},   {"SONVIRE_APP_ID", config.appId()},
                {"SONVIRE_APP_SECRET", config.appSecret()}, {"SONVIRE_SHARE_URL", share.baseUrl()},
                {"SONVIRE_UPDATE_KEY", publicKey()},        {"SONVIRE_CA_BUNDLE", standin::caFile()}};
    }

    void applySettings() const
    {
        const QMap<QString, QString> all = settings();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
    }
};

// A body sent with chunked transfer coding, so that its length is known only at its end; `announced`, when
// set, goes out as a "content-length" too (which chunked coding overrides), for bodies that are shorter or
// longer than announced.
inline void chunkedBody(httplib::Response &res, std::string body, std::optional<size_t> announced,
                        int pieceDelayMs = 0)
{
    if (announced)
        res.set_header("Content-Length", std::to_string(*announced));
    auto data = std::make_shared<std::string>(std::move(body));
    res.set_chunked_content_provider(
        "application/zip", [data, pieceDelayMs](size_t offset, httplib::DataSink &sink) {
            if (offset >= data->size()) {
                sink.done();
                return true;
            }
            if (pieceDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pieceDelayMs));
            const size_t n = std::min<size_t>(1000, data->size() - offset);
            return sink.write(data->data() + offset, n);
        });
}

// The first request of a package route comes from the share-link resolver, which only needs a status of 200;
// the ones after it from the installer.
inline standin::Handler resolverThen(standin::Handler installer)
{
    auto seen = std::make_shared<std::atomic<int>>(0);
    return [seen, installer = std::move(installer)](const httplib::Request &req, httplib::Response &res) {
        if (seen->fetch_add(1) == 0)
            return standin::reply(res, 200, "", "application/zip");
        installer(req, res);
    };
}

// "LEVEL: message" of every log line in `text` (a child's standard error).
inline QStringList levelMessages(const QByteArray &text)
{
    QStringList out;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const int at = line.indexOf(QLatin1String("]  "));
        if (at > 0)
            out.append(line.mid(at + 3));
    }
    return out;
}

// What the dialog showed at one moment.
struct DialogState
{
    bool visible = false;
    bool okEnabled = false;
    QString headline;
    QString notes;
    int progress = 0;
    int progressMaximum = 0;
};

inline DialogState stateOf(const UpdateWindow *w)
{
    return {w->isVisible(),          w->pbtn_ok->isEnabled(),
            w->label->text(),        w->pttEdit_information->toPlainText(),
            w->pbar_update->value(), w->pbar_update->maximum()};
}

// Presses the update dialog's buttons as `action` says, once the dialog shows:
//   "cancel", "escape", "close" (the frame's close button): before OK;
//   "ok": OK only;
//   "ok-then-cancel", "ok-then-escape": OK, and when its handler has returned (a download that stopped short)
//   Cancel or Escape; "ok-twice-then-escape": the same with a second click on OK that arrives while the
//   first one is handled;
//   "ok-cancel-downloading", "ok-close-downloading": OK, then Cancel or the frame's close button while the
//   package is downloading (from inside the installer's event passes);
//   "ok-cancel-waiting": OK, then Cancel once the package's answer has come (OK disabled) while no byte of
//   its body has.
// With `bounds` set ("head ms,bytes,window ms") the dialog's package bounds are set to them before OK.
class DialogDriver
{
public:
    explicit DialogDriver(QString action, QString bounds = {})
        : action_(std::move(action)), bounds_(std::move(bounds))
    {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
        timer_.start(10);
    }

    QPointer<UpdateWindow> dialog() const { return dialog_; }
    QString headlineSeen() const { return headline_; }
    // The dialog when OK's handler had returned.
    DialogState afterOk() const { return afterOk_; }
    // Every value the progress bar took, in order.
    QList<int> barValues() const { return barValues_; }
    // Whether Cancel or the frame's close button was pressed while the package was downloading.
    bool actedWhileDownloading() const { return duringDone_; }

    static void escape(UpdateWindow *w)
    {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && w->isAncestorOf(focus) ? focus : w, Qt::Key_Escape);
    }
    static void closeFrame(UpdateWindow *w)
    {
        if (QWindow *window = w->windowHandle())
            window->close(); // what the window frame's close button does
        else
            w->close();
    }

private:
    void poll()
    {
        if (!dialog_) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *update = qobject_cast<UpdateWindow *>(w); update && update->isVisible())
                    dialog_ = update;
            if (!dialog_)
                return;
            headline_ = dialog_->label->text();
            QObject::connect(dialog_->pbar_update, &QProgressBar::valueChanged, &timer_,
                             [this](int value) { barValues_.append(value); });
            // The buttons are pressed from a timer of their own: this one keeps polling during the download.
            QTimer::singleShot(0, dialog_, [this] { press(); });
            return;
        }
        if (duringDone_ || dialog_->update != 1 || dialog_->pbtn_ok->isEnabled())
            return;
        if (action_ == QLatin1String("ok-cancel-waiting") && dialog_->pbar_update->value() <= 0) {
            duringDone_ = true;
            dialog_->pbtn_cancel->click();
            return;
        }
        if (dialog_->pbar_update->value() <= 0)
            return;
        if (action_ == QLatin1String("ok-cancel-downloading")) {
            duringDone_ = true;
            dialog_->pbtn_cancel->click();
        } else if (action_ == QLatin1String("ok-close-downloading")) {
            duringDone_ = true;
            closeFrame(dialog_);
        }
    }

    void press()
    {
        UpdateWindow *w = dialog_;
        if (const QStringList b = bounds_.split(QLatin1Char(',')); b.size() == 3) {
            w->package_head_timeout_ms = b[0].toLong();
            w->package_least_rate = {b[1].toLongLong(), b[2].toLong()};
        }
        if (action_ == QLatin1String("cancel"))
            return w->pbtn_cancel->click();
        if (action_ == QLatin1String("escape"))
            return escape(w);
        if (action_ == QLatin1String("close"))
            return closeFrame(w);
        if (action_ ==
            QLatin1String("ok-twice-then-escape")) // the second click arrives during OK's first pass
            QMetaObject::invokeMethod(w->pbtn_ok, "click", Qt::QueuedConnection);
        w->pbtn_ok->click();
        if (!dialog_)
            return;
        afterOk_ = stateOf(dialog_);
        if (action_ == QLatin1String("ok-then-cancel"))
            dialog_->pbtn_cancel->click();
        else if (action_ == QLatin1String("ok-then-escape") ||
                 action_ == QLatin1String("ok-twice-then-escape"))
            escape(dialog_);
    }

    QString action_;
    QString bounds_;
    QTimer timer_;
    QPointer<UpdateWindow> dialog_;
    QList<int> barValues_;
    QString headline_;
    DialogState afterOk_;
    bool duringDone_ = false;
};

// The child entry: `<test> --child <action>` runs the update gate with the program's version as start-up
// does, the dialog driven by `action` (with the package bounds of UPDATETEST_BOUNDS, when set), and prints
// "gate returned N". Returns -1 when not asked to.
inline int childMain(int argc, char **argv)
{
    if (argc < 3 || qstrcmp(argv[1], "--child") != 0)
        return -1;
    platform::log::configure();
    QApplication app(argc, argv);
    DialogDriver driver(QString::fromLocal8Bit(argv[2]), qEnvironmentVariable("UPDATETEST_BOUNDS"));
    const int result = process_check_update(localVersion);
    std::printf("gate returned %d\n%s", result,
                driver.actedWhileDownloading() ? "acted while downloading\n" : "");
    std::fflush(stdout);
    return 0;
}

// Runs the gate in a child process in `workingDir` with `settings`.
inline support::ProcessResult runGate(const QString &workingDir, const QString &action,
                                      const QMap<QString, QString> &settings)
{
    return support::runProcess(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), action},
                               workingDir, settings, 120000);
}

} // namespace updatetest

// A test executable whose main() also serves as the child entry.
#define UPDATE_TEST_MAIN(TestObject)                                                                         \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        if (const int child = updatetest::childMain(argc, argv); child >= 0)                                 \
            return child;                                                                                    \
        QApplication app(argc, argv);                                                                        \
        standin::trustTestCa();                                                                              \
        TestObject test;                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
