// The helpers other tests rely on: message boxes answered and recorded, log lines captured from any thread,
// child processes run with their output and status.
#include "support/support.h"

#include <QThread>
#include <QtTest>

class TestSupport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersModalMessageBoxes()
    {
        support::MessageBoxWatcher watcher;

        QMessageBox box; // no parent, as the program makes them
        box.setWindowTitle("warning");
        box.setText("没有找到相关的歌曲");
        box.setStandardButtons(QMessageBox::Ok);
        QCOMPARE(box.exec(), int(QMessageBox::Ok));

        const int answer = QMessageBox::question(nullptr, "About", "继续吗？",
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        QCOMPARE(answer, int(QMessageBox::No)); // no OK button: the default one is pressed

        QCOMPARE(watcher.count(), 2);
        const support::MessageBoxRecord first = watcher.boxes().at(0);
        QCOMPARE(first.title, QString("warning"));
        QCOMPARE(first.text, QString("没有找到相关的歌曲"));
        QCOMPARE(first.icon, QMessageBox::NoIcon);
        QCOMPARE(first.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(first.modal);
        QVERIFY(!first.hasParent);
        QCOMPARE(watcher.boxes().at(1).title, QString("About"));
        QCOMPARE(watcher.boxes().at(1).icon, QMessageBox::Question);
    }

    void capturesLogLinesFromAnyThread()
    {
        support::LogCapture log;
        qInfo().noquote() << "20";
        QThread *worker = QThread::create([] { qCritical().noquote() << "anything wrong"; });
        worker->start();
        QVERIFY(worker->wait(30000));
        delete worker;
        qWarning().noquote() << "未找到: 歌曲";

        QCOMPARE(log.levelMessages(),
                 (QStringList{"INFO: 20", "ERROR: anything wrong", "WARNING: 未找到: 歌曲"}));
        QVERIFY(log.lines().first().contains(QRegularExpression(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}  test_support\.cpp\[line:\d+\]  INFO: 20$)")));
        QVERIFY(log.containsMessage("anything wrong"));
        log.clear();
        QVERIFY(log.entries().isEmpty());
    }

    void runsChildProcesses()
    {
#ifdef Q_OS_WIN
        SUPPORT_SKIP(
            "runs sh, which Windows lacks; the process tests run the helper against the real programs");
#endif
        support::TempFolder folder;
        QVERIFY(folder.write("sub/in.txt", "data"));
        const support::ProcessResult r =
            support::runProcess("sh", {"-c", "cat sub/in.txt; echo \"$SUPPORT_X\" >&2; exit 3"},
                                folder.path(), {{"SUPPORT_X", "值"}});
        QVERIFY(r.started);
        QVERIFY(!r.timedOut && !r.crashed);
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.out, QByteArray("data"));
        QCOMPARE(r.err, QString("值\n").toUtf8());
        QCOMPARE(folder.entries(), QStringList{"sub"});

        const support::ProcessResult slow = support::runProcess("sleep", {"60"}, {}, {}, 300);
        QVERIFY(slow.timedOut);
        QVERIFY(!support::runProcess(folder.filePath("no-such-program")).started);
    }
};

QTEST_MAIN(TestSupport)
#include "test_support.moc"
