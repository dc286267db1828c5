// On the self-update path a certificate the program does not trust ends the program (status 1) as every
// network failure there does, but first a box names the service and why. The program's own start-up path
// runs in a child process, this test program itself run with a role, which answers the box and prints it:
// the process then ends as the program would.
#include "standin/config_service.h"
#include "standin/standin.h"
#include "support/support.h"
#include "update.h"

#include <QApplication>
#include <QMessageBox>
#include <QtTest>

#include <cstdio>

namespace {

// In the child: answers each box that shows, after printing "BOX <title>|<text>" on standard output.
void answerBoxes(QObject *owner)
{
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            const QByteArray line = "BOX " + (box->windowTitle() + '|' + box->text()).toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fflush(stdout);
            box->button(QMessageBox::Ok)->click();
        }
    });
    timer->start(20);
}

// The child's roles: "gate" runs the update gate; "share <link>" presses OK in the update dialog.
int child(int argc, char **argv)
{
    QApplication app(argc, argv);
    answerBoxes(&app);
    const QByteArray role = argv[1];
    if (role == "--gate")
        return process_check_update(QStringLiteral("1.0.0")) == 0 ? 3 : 4; // never: the failure ends it
    UpdateWindow window(QStringLiteral("9.9.9"), QString::fromUtf8(argv[2]), QStringLiteral("说明"));
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.pbtn_ok_clicked(); });
    window.exec();
    return 5;
}

} // namespace

class TestCertificateBox : public QObject
{
    Q_OBJECT

private:
    support::ProcessResult run(const QStringList &args, QMap<QString, QString> env)
    {
        support::TempFolder folder;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return support::runProcess(QCoreApplication::applicationFilePath(), args, folder.path(), env);
    }

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }

    void configurationService()
    {
        standin::Server untrusted(standin::Server::Transport::HttpsUntrusted);
        standin::ConfigService service(untrusted);
        const support::ProcessResult r =
            run({QStringLiteral("--gate")},
                {{"SONVIRE_CONFIG_URL", service.baseUrl()},
                 {"SONVIRE_APP_ID", service.appId()},
                 {"SONVIRE_APP_SECRET", service.appSecret()},
                 {"SONVIRE_UPDATE_KEY", QString::fromLatin1(QByteArray(32, '\1').toBase64())}});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(QString::fromUtf8(r.out).trimmed(),
                 QStringLiteral("BOX warning|远程配置服务的证书无法验证：证书的颁发机构不受信任。为安全起见，"
                                "程序没有与它通信。"));
        QVERIFY2(r.err.trimmed().endsWith("ERROR: Please check the net, can not connect the api!"),
                 r.err.constData());
        QCOMPARE(untrusted.requestCount(), 0);
    }

    void shareLink()
    {
        standin::Server untrusted(standin::Server::Transport::HttpsUntrusted);
        const QString link = untrusted.url("/s/abc");
        const support::ProcessResult r =
            run({QStringLiteral("--share"), link}, {{"SONVIRE_SHARE_URL", untrusted.baseUrl()}});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(QString::fromUtf8(r.out).trimmed(),
                 QStringLiteral("BOX warning|文件分享服务的证书无法验证：证书的颁发机构不受信任。为安全起见，"
                                "程序没有与它通信。"));
        QVERIFY2(r.err.trimmed().endsWith("ERROR: Please check the net, Can not connect to " + link.toUtf8()),
                 r.err.constData());
        QCOMPARE(untrusted.requestCount(), 0);
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && (QByteArray(argv[1]) == "--gate" || QByteArray(argv[1]) == "--share"))
        return child(argc, argv);
    QApplication app(argc, argv);
    TestCertificateBox test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_certificate_box.moc"
