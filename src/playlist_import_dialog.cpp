#include "playlist_import_dialog.h"

PlaylistImportDialog::PlaylistImportDialog(const MusicDownLoad &lookup, QWidget *parent)
    : QDialog(parent), lookup_(lookup.LookupClient())
{
    setupUi(this);
    // The sites of the table, in its order (the form's items are the same, for the designer).
    cbox_site->clear();
    for (const playlist_sites::Site &site : playlist_sites::all())
        cbox_site->addItem(playlist_site_name(site.id));
    ledit_playlist->setFocus(); // most users paste an address first
    thread_.setObjectName(QStringLiteral("playlist import"));
}

PlaylistImportDialog::~PlaylistImportDialog()
{
    thread_.requestInterruption();
    thread_.wait();
}

void PlaylistImportDialog::pbtn_ok_clicked()
{
    if (worker_)
        return;
    const PlaylistSite chosen = playlist_sites::all().value(cbox_site->currentIndex()).id;
    QString why;
    const std::optional<PlaylistSource> source = parse_playlist_input(chosen, ledit_playlist->text(), &why);
    if (!source) {
        show_line(why);
        return;
    }
    // An address of the other site's form reads that site; the choice shows it.
    for (int i = 0; i < playlist_sites::all().size(); ++i)
        if (playlist_sites::all().at(i).id == source->site)
            cbox_site->setCurrentIndex(i);
    cbox_site->setEnabled(false);
    ledit_playlist->setEnabled(false);
    pbtn_ok->setEnabled(false);
    show_line(QStringLiteral("正在读取%1…").arg(playlist_site_name(source->site)));
    setCursor(Qt::BusyCursor); // working, and Cancel still answers

    worker_ = std::make_unique<PlaylistImportWorker>(*source, lookup_);
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::started, worker_.get(), &PlaylistImportWorker::run);
    connect(worker_.get(), &PlaylistImportWorker::ids_read, this, &PlaylistImportDialog::ids_read);
    connect(worker_.get(), &PlaylistImportWorker::progress, this, &PlaylistImportDialog::show_progress);
    connect(worker_.get(), &PlaylistImportWorker::done, this, &PlaylistImportDialog::import_done);
    // The thread ends right after the worker's last report, from within: it never runs an event loop that
    // another thread would have to stop.
    connect(worker_.get(), &PlaylistImportWorker::done, &thread_, &QThread::quit, Qt::DirectConnection);
    thread_.start();
}

void PlaylistImportDialog::pbtn_cancel_clicked()
{
    reject();
}

void PlaylistImportDialog::reject()
{
    if (!worker_) {
        QDialog::reject();
        return;
    }
    // Closes in import_done, once the worker has ended.
    cancelling_ = true;
    thread_.requestInterruption();
    pbtn_cancel->setEnabled(false);
    show_line(QStringLiteral("正在取消…"));
}

void PlaylistImportDialog::ids_read(int count)
{
    if (!cancelling_ && count > 0)
        show_line(QStringLiteral("歌单共 %1 首，正在查询…").arg(count));
}

void PlaylistImportDialog::show_progress(int done, int total, int failed)
{
    if (cancelling_)
        return;
    QString text = QStringLiteral("正在查询歌曲 %1/%2").arg(done).arg(total);
    if (failed > 0)
        text += QStringLiteral("，%1 首失败").arg(failed);
    show_line(text);
}

void PlaylistImportDialog::show_line(const QString &text)
{
    lbl_progress->setText(text);
    // A message of more lines than the form's height holds makes the dialog taller, never narrower.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height())
        setFixedHeight(needed);
}

void PlaylistImportDialog::import_done(const PlaylistImportResult &result)
{
    result_ = result;
    thread_.wait(); // ending: the worker has made its last report
    accept();
}
