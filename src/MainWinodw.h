#pragma once
// The main window: the search page (page 0), the settings page (page 1) and the download controls.
//
// How the pieces fit: the form (ui/main.ui, class Ui_MainWindow) builds every widget and makes every
// connection, but for the settings page's fields of config.ini's settings, which SettingFields builds from
// config_ini's table (one slot saves any of them); the slots below hold all behaviour. The window owns one
// lookup client `music_download` for its whole life; the search page fills the result table from the client's
// record lists, one check box per row
// (`all_header_checkbox`). The download button copies the checked rows into MusicRow values and hands them,
// with the folder from the settings map `config_dic`, to a Music_Download_Thread; the worker's signals come
// back as queued calls into the progress bar and the status column. Workers run one at a time (qmut_1); the
// window keeps each one until its thread has finished, and on destruction asks the live ones to stop and
// waits for them.
//
// A search or a further page runs on a thread of its own (SearchLookup), on a copy of the client, so that
// the window keeps answering while the service is slow: meanwhile the query controls are disabled, the
// get-info button reads "取消查询" and, like Escape, cancels; a cancelled lookup changes nothing.
//
// The download ledger (DownloadLedger) keeps, beside the table, which worker's reports still belong to the
// rows shown (a fresh search's fill makes earlier workers stale), why each failed row failed (its tooltip),
// and which failed rows "重试失败的歌曲" hands to a new worker, through the same path as the download button.
#include "config_ini.h"
#include "download_manager.h"
#include "downloader/LookupTable.h"
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "search_lookup.h"
#include "setting_fields.h"
#include "ui_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QShortcut>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class MainWinodw : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT
public:
    MainWinodw();
    // Asks every live worker to stop and waits for it: the worker saves nothing half-written.
    ~MainWinodw() override;

    void variable_init();
    void process_init();
    void config_init();

public Q_SLOTS:
    void cbox_download_mode_index_changed(const QString &text);
    void cbox_platform_index_changed(const QString &text);
    void pbtn_get_info_clicked(bool value);
    void pbtn_get_info_more_clicked();
    void pbtn_autocheck_clicked();
    void pbtn_download_clicked();
    void set_download_progressbar(int value);
    void set_download_status(int index, int status);
    void pbtn_page_clicked();
    void pbtn_page1_clicked();
    void pbtn_page1_folder_clicked();
    void pbtn_page1_open_folder_clicked();
    void pbtn_page1_exe_clicked();
    void action_about_triggered();
    void action_update_triggered();
    void action_musicplayer2_triggered();
    void action_retry_failed_triggered();
    void action_import_playlist_triggered();
    // Any setting of the settings page's fields entered by the user: saved when the setting takes the value
    // (the map takes it and config.ini is saved), else refused with a message and the field shows the map's
    // value again.
    void setting_entered(config_ini::Setting setting);
    // The file name pattern typed or chosen, and the lookup address typed: setting_entered of theirs.
    void file_name_pattern_entered();
    void ledit_lookup_url_edited();
    void action_play_song_triggered();
    void action_open_song_folder_triggered();
    void table_current_cell_changed(int row);

public:
    // The window's state; one window exists per process.
    QList<QCheckBox *> all_header_checkbox;
    ConfigMap config_dic;
    QStringList download_modes;
    QStringList download_platforms;
    std::unique_ptr<MusicDownLoad> music_download;
    QString select_mode;
    QString select_platform;
    // The worker of the latest download request; null until the first one and again once it is released.
    QPointer<Music_Download_Thread> download_thread;
    // The settings page's fields of config.ini's settings, built from its table (not by the form), and those
    // of them that the window and its tests name.
    SettingFields *setting_fields = nullptr;
    QCheckBox *chk_write_tags = nullptr;
    QComboBox *cbox_lrc_encoding = nullptr;
    QSpinBox *spin_concurrent_downloads = nullptr;
    QCheckBox *chk_skip_existing = nullptr;
    QComboBox *cbox_file_name_pattern = nullptr;
    QLabel *lbl_lookup_url = nullptr;
    QLineEdit *ledit_lookup_url = nullptr;
    QSpinBox *spin_concurrent_lookups = nullptr;

    // Every worker created and not yet finished, in order of creation.
    QList<Music_Download_Thread *> live_download_threads() const { return downloads.workers(); }
    // Whether a search or a further page is waiting for the lookup service.
    bool lookup_running() const { return !search_lookup.isNull(); }
    // Stops the lookup in flight: the table, the records and the page counter stay as they were.
    void cancel_lookup();

    // Once the window is shown: takes the program folder's list of unfinished downloads for this process,
    // and when an earlier one left songs in it, asks whether to continue them ("继续下载", the default) or
    // give them up ("放弃"). Continuing shows them in the table, checked, and starts each of their runs with
    // its own folder and options; giving up removes the list and the songs' temporary files.
    void offer_unfinished_downloads();

protected:
    // The steps of the get-info slot (protected so that the table-fill benchmark can time them).
    using Result = QPair<int, QString>;

    void set_qtablewidget(int rowcount);
    void add_qtablewidget();
    // False when the mode matches no query path (nothing is asked then).
    bool single_music(const QString &platform_code);
    void single_music_by_name(const QString &platform_code);
    void single_music_by_id(const QString &platform_code);
    void single_music_by_url();
    // Starts the query of `mode` with the query field's text, on `platform_code` where the mode asks a
    // platform: a fresh search, or the page after the last one while lookup_further is set. The answer is
    // taken by lookup_finished.
    void look_up(const lookup_table::QueryMode &mode, const QString &platform_code);
    void lookup_finished(SearchLookup *lookup);
    bool lookup_further = false;

private:
    // The menus' accelerator letters and Space in the result table.
    void keyboard_init();
    // The progress bar's text kept clear of the bar where the style draws it beside the bar.
    void space_progress_text();
    // Saves the map's value of `key` into config.ini as the file stands now.
    void write_config(const QString &key);
    // The lookup client takes the map's lookup address and number of lookups at once.
    void apply_lookup_settings();
    // config.ini is watched: what another copy of the program saves reaches this window's map, its settings
    // page and its next download.
    void config_watch_init();
    void config_file_changed();
    // config.ini's size and times, empty when it does not exist; `config_seen` is that of the last read.
    QString config_stamp() const;
    // Hands rows of the table (ascending) to a new worker: the download button's path, also for a retry.
    void start_download(const QList<int> &indices);
    // The client's records, put there by an import or a continued batch, shown as a fresh table: every row
    // checked, from the top, the next page off.
    void show_taken_records();
    void update_retry_action();
    // The song file of `row` when a download saved it and it is still there; empty else.
    QString saved_song(int row) const;
    // "播放" and "打开所在文件夹" are enabled for the current row when its song is saved.
    void update_song_actions();

    // While a lookup waits: the query controls off, the busy cursor, the get-info button as cancel.
    void set_lookup_busy(bool busy);

    // The lookup whose answer the window waits for, and every lookup thread not yet ended (cancelled ones
    // end within the HTTP client's wait pass; the window waits for them when it is destroyed).
    QPointer<SearchLookup> search_lookup;
    QList<SearchLookup *> lookup_threads;
    QShortcut *cancel_key = nullptr;
    QElapsedTimer lookup_started;
    QFileSystemWatcher config_watcher;
    QString config_path;  // config.ini's absolute path
    QTimer config_reload; // a save is a few changes of the folder: read once they have settled
    QString config_seen;
    // Since the watched read first found the lock held by another copy; invalid while no read waits.
    QElapsedTimer config_lock_wait;
    bool next_page_enabled = false; // the next-page button's state before the lookup disabled it
    bool focus_moved = false;       // the lookup moved the keyboard focus from the query field to the button
    // False from a fresh query's Clear() until the next table fill: the rows then show records the client
    // no longer holds, and a download must not take a different song for them.
    bool rows_match_records = true;
    // The runs, their workers and their ledger.
    DownloadManager downloads;
};
