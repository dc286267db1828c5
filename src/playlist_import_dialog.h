#pragma once
// The playlist import dialog (Tools → "导入歌单…"): the site, the playlist id or page address, a progress
// line, OK and Cancel.
//
// OK checks the input (a bad one is named on the progress line and the dialog stays open), then runs a
// PlaylistImportWorker (playlist_import.h) on a thread of its own while the dialog shows how far it got.
// Cancel, Escape or the close button while it runs stop it (the page read or lookup in flight included);
// the dialog closes as soon as the worker has ended, with exec() answering Accepted and import_result()
// holding what was found until then. Before OK, Cancel closes it with Rejected. The dialog only shows
// progress; what becomes of the result is the window's business.
#include "playlist_import.h"
#include "ui_playlist_import.h"

#include <QDialog>
#include <QThread>

#include <memory>

class PlaylistImportDialog : public QDialog, public Ui_PlaylistImport
{
    Q_OBJECT
public:
    // `lookup` is the window's lookup client: the import looks ids up with its address and time bounds, in a
    // copy made here; the window's records are never touched.
    explicit PlaylistImportDialog(const MusicDownLoad &lookup, QWidget *parent = nullptr);
    // Stops a running import and waits for it.
    ~PlaylistImportDialog() override;

    // The outcome once exec() has answered Accepted.
    const PlaylistImportResult &import_result() const { return result_; }
    bool running() const { return thread_.isRunning(); }

public Q_SLOTS:
    void pbtn_ok_clicked();
    void pbtn_cancel_clicked();
    // Escape and the close button: Cancel.
    void reject() override;

private:
    void ids_read(int count);
    void show_progress(int done, int total, int failed);
    // The progress line, or why the input was refused.
    void show_line(const QString &text);
    void import_done(const PlaylistImportResult &result);

    MusicDownLoad lookup_;
    QThread thread_;
    std::unique_ptr<PlaylistImportWorker> worker_; // deleted after thread_ has ended
    PlaylistImportResult result_;
    bool cancelling_ = false;
};
