#include "MainWinodw.h"

#include "downloader/LookupTable.h"
#include "downloader/SongFileOptions.h"
#include "list_room.h"
#include "menu_keys.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "playlist_import_dialog.h"
#include "version.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTableWidgetItem>

namespace {

const QString kFolderKey = config_ini::name(config_ini::DownloadFolder);
const QString kPlayerKey = config_ini::name(config_ini::Player);
const QString kSelectAll = QStringLiteral("歌曲一键全选");
const QString kSelectNone = QStringLiteral("歌曲一键反选");

// A modal box without parent and icon, with the OK button; returns when the user has closed it. The text is
// shown as plain text: some of it comes from the lookup service, whose markup must not be rendered.
void show_message(const QString &title, const QString &text)
{
    // An address's password is never shown (a lookup failure may name the address).
    QMessageBox box(QMessageBox::NoIcon, title, platform::log::withoutPasswords(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The result table's six header labels and its four set column widths.
void set_table_header(QTableWidget *table)
{
    table->setHorizontalHeaderLabels({QString(), QStringLiteral("歌曲名称"), QStringLiteral("歌手"),
                                      QStringLiteral("下载地址"), QStringLiteral("歌词"),
                                      QStringLiteral("下载状态")});
    table->setColumnWidth(0, 30);
    table->setColumnWidth(2, 60);
    table->setColumnWidth(3, 80);
    table->setColumnWidth(4, 80);
    // The status column stretches to the view's right edge (the form's setting) but never below the width it
    // was last given: so it is given the width of its texts, and gives way when row numbers and the scroll
    // bar narrow the view, instead of being pushed out of it.
    table->setColumnWidth(5, 60);
}

// The choosers start in "c:\". Where that folder does not exist (any system but Windows) Qt would take the
// text for a file name and preset it in the name field, so the choosers start in Qt's default folder there.
QString chooser_start_folder()
{
    const QString folder = QStringLiteral("c:\\");
    return QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------------------

MainWinodw::MainWinodw()
{
    variable_init();
    setupUi(this);
    process_init();
    config_init();
    config_watch_init();
}

MainWinodw::~MainWinodw()
{
    for (SearchLookup *lookup : lookup_threads)
        lookup->requestInterruption();
    for (SearchLookup *lookup : lookup_threads) {
        lookup->wait();
        delete lookup;
    }
    lookup_threads.clear();
    downloads.stop();
}

void MainWinodw::variable_init()
{
    download_modes = lookup_table::queryModeNames();
    download_platforms = lookup_table::offeredPlatformNames();
    music_download = std::make_unique<MusicDownLoad>();
}

void MainWinodw::process_init()
{
    setWindowTitle(QString::fromLatin1(_NAME) + QStringLiteral(" V") + QString::fromLatin1(_VERSION));
    setWindowIcon(QIcon(QStringLiteral("material/logo.ico")));

    // The box is empty, so adding the items makes item 0 current and runs the mode handler once.
    cbox_download_mode->addItems(download_modes);
    select_mode = cbox_download_mode->currentText();
    cbox_platform->addItems(download_platforms);
    select_platform = cbox_platform->currentText();

    tableWidget->setColumnCount(6);
    set_table_header(tableWidget);

    pbtn_get_info_2->setEnabled(false);
    setting_fields = new SettingFields(page_1, groupBox_4, pbtn_page1_exe);
    connect(setting_fields, &SettingFields::entered, this, &MainWinodw::setting_entered);
    chk_write_tags = setting_fields->field<QCheckBox>(config_ini::WriteTags);
    cbox_lrc_encoding = setting_fields->field<QComboBox>(config_ini::LrcEncoding);
    spin_concurrent_downloads = setting_fields->field<QSpinBox>(config_ini::ConcurrentDownloads);
    chk_skip_existing = setting_fields->field<QCheckBox>(config_ini::SkipExisting);
    cbox_file_name_pattern = setting_fields->field<QComboBox>(config_ini::FileNamePattern);
    lbl_lookup_url = setting_fields->label(config_ini::LookupUrl);
    ledit_lookup_url = setting_fields->field<QLineEdit>(config_ini::LookupUrl);
    spin_concurrent_lookups = setting_fields->field<QSpinBox>(config_ini::ConcurrentLookups);
    for (QComboBox *combo : findChildren<QComboBox *>())
        list_room::keep(combo);
    // The downloads' reports: the bar, the status column, the retry entry and the song entries.
    connect(&downloads, &DownloadManager::progress, this, &MainWinodw::set_download_progressbar);
    connect(&downloads, &DownloadManager::status, this, &MainWinodw::set_download_status);
    connect(&downloads, &DownloadManager::changed, this, &MainWinodw::update_retry_action);
    connect(&downloads, &DownloadManager::failed, this,
            [](const SongFailure &failure) { qWarning().noquote() << failure.logLine(); });
    connect(&downloads, &DownloadManager::saved, this, [this](int row) {
        if (row == tableWidget->currentRow())
            update_song_actions();
    });
    space_progress_text();
    update_retry_action();
    keyboard_init();
    // Escape cancels a lookup that waits, wherever the focus is in the window.
    cancel_key = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut);
    cancel_key->setEnabled(false);
    connect(cancel_key, &QShortcut::activated, this, &MainWinodw::cancel_lookup);
    qInfo().noquote() << "Process Init Done!";
}

void MainWinodw::space_progress_text()
{
    // Where the style draws the bar's "100%" beside the bar (Windows' styles do, 3 px from it), an en space
    // before the number keeps it clear of the bar, as far as two widgets side by side; drawn on the bar, it
    // stays centred.
    QStyleOptionProgressBar option;
    option.initFrom(pbar_download);
    option.state |= QStyle::State_Horizontal;
    option.minimum = pbar_download->minimum();
    option.maximum = pbar_download->maximum();
    option.progress = pbar_download->maximum();
    option.textVisible = pbar_download->isTextVisible();
    option.text = pbar_download->text();
    option.textAlignment = pbar_download->alignment();
    QStyle *look = pbar_download->style();
    const QRect label = look->subElementRect(QStyle::SE_ProgressBarLabel, &option, pbar_download);
    const QRect groove = look->subElementRect(QStyle::SE_ProgressBarGroove, &option, pbar_download);
    if (!groove.contains(label.center()))
        pbar_download->setFormat(QChar(0x2002) + pbar_download->format());
}

void MainWinodw::keyboard_init()
{
    // The menus' letters, their titles' text unchanged: the first letter of each title and entry, or, for a
    // Chinese entry, that of its English name (Retry, Import).
    auto *keys = new MenuKeys(menubar);
    keys->add_menu(menu, 'O');
    keys->add_menu(menuTools, 'T');
    keys->add_menu(menu_2, 'H');
    keys->add_entry(menu, action_update, 'U');
    keys->add_entry(menuTools, action_Musicplayer2, 'M');
    keys->add_entry(menuTools, action_retry_failed, 'R');
    keys->add_entry(menuTools, action_import_playlist, 'I');
    keys->add_entry(menu_2, action_about, 'A');

    // The rows' check boxes take no keyboard focus, so that Tab leaves the table at once; Space checks or
    // clears the selected rows instead, all alike, after the current row's box.
    auto *space =
        new QShortcut(QKeySequence(Qt::Key_Space), tableWidget, nullptr, nullptr, Qt::WidgetShortcut);
    connect(space, &QShortcut::activated, this, [this] {
        const int current = tableWidget->currentRow();
        if (current < 0 || current >= all_header_checkbox.size())
            return;
        const bool check = !all_header_checkbox[current]->isChecked();
        QList<int> rows{current};
        for (const QModelIndex &index : tableWidget->selectionModel()->selectedRows())
            rows.append(index.row());
        for (const int row : rows)
            if (row < all_header_checkbox.size())
                all_header_checkbox[row]->setChecked(check);
    });
}

// ---- Settings file --------------------------------------------------------------------------------------

void MainWinodw::config_init()
{
    if (!QFileInfo(QStringLiteral("music")).isDir() && !QDir().mkdir(QStringLiteral("music")))
        qWarning().noquote() << "The folder music could not be created in " +
                                    platform::files::workingDirectory();

    // Read, or created, under the file's lock: another copy may be saving at this moment.
    const config_ini::Start start = config_ini::start();
    qInfo().noquote() << (start.existed ? QStringLiteral("Config.ini exists, reading config.ini.")
                                        : QStringLiteral("Config.ini not exists, create."));
    for (const QString &warning : start.reading.warnings)
        qWarning().noquote() << warning;
    // The first-start file holds only the two paths; the other settings join it with their defaults on the
    // first rewrite.
    for (const auto &entry : start.reading.map.entries())
        config_dic.insert(entry.first, entry.second);
    if (start.existed) {
        QList<QPair<QString, QString>> shown = config_dic.entries();
        for (auto &entry : shown)
            entry.second = config_ini::shownValue(entry.first, entry.second);
        qInfo().noquote() << "config_init success :" + platform::log::renderMap(shown);
    }
    ledit_page1_folder->setText(config_dic.value(kFolderKey));
    ledit_page1_exe->setText(config_dic.value(kPlayerKey));
    setting_fields->show(config_dic, config_dic.keys());
    // What holds while the field is empty.
    ledit_lookup_url->setPlaceholderText(platform::log::withoutPassword(platform::settings::lookupUrl()));
    apply_lookup_settings();
}

void MainWinodw::apply_lookup_settings()
{
    music_download->req_url = config_ini::lookupUrl(config_dic);
    music_download->concurrent_lookups = config_ini::concurrentLookups(config_dic);
}

void MainWinodw::config_watch_init()
{
    // The folder too: a save replaces the file by a rename, after which a watch on the file alone may be gone
    // or left on the old file. The folder also changes with every read or save of any copy, whose lock file
    // comes and goes there: a change of the folder alone is taken only when config.ini itself is not what
    // was last read (else each read would wake the watches of every copy into the next one, for good).
    config_path = QDir::current().absoluteFilePath(QString::fromLatin1(config_ini::kFileName));
    config_watcher.addPath(QDir::currentPath());
    config_watcher.addPath(config_path);
    config_seen = config_stamp();
    config_reload.setSingleShot(true);
    config_reload.setInterval(50);
    connect(&config_reload, &QTimer::timeout, this, &MainWinodw::config_file_changed);
    connect(&config_watcher, &QFileSystemWatcher::fileChanged, &config_reload, qOverload<>(&QTimer::start));
    connect(&config_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (config_stamp() != config_seen)
            config_reload.start();
    });
}

QString MainWinodw::config_stamp() const
{
    const QFileInfo file(config_path);
    if (!file.exists())
        return QString();
    return QStringLiteral("%1 %2 %3")
        .arg(file.size())
        .arg(file.lastModified().toMSecsSinceEpoch())
        .arg(file.metadataChangeTime().toMSecsSinceEpoch());
}

void MainWinodw::config_file_changed()
{
    const QString stamp = config_stamp();
    if (stamp.isEmpty()) { // removed: the window goes on with what it has
        config_seen = stamp;
        config_lock_wait.invalidate();
        return;
    }
    // Not waited for on the window's thread, where a copy that hangs holding the lock would hold the window
    // up: tried again shortly, and read all the same once a save would have stopped waiting.
    if (!config_lock_wait.isValid())
        config_lock_wait.start();
    const std::optional<config_ini::Reading> reading =
        config_ini::readFileNow(config_lock_wait.hasExpired(config_ini::kLockWaitMs));
    if (!reading) {
        config_reload.start();
        return;
    }
    config_lock_wait.invalidate();
    config_seen = stamp; // that of before the read: a change made meanwhile is taken next time
    // Watched anew: after a rename the watch may still be on the file that was replaced.
    config_watcher.removePath(config_path);
    config_watcher.addPath(config_path);
    if (reading->lock_held)
        qWarning().noquote() << reading->warnings.first();

    // A field that the user is typing into holds another text than the value it shows.
    QStringList typed;
    for (const config_ini::Key &row : config_ini::keys())
        if (setting_fields->typedInto(config_dic, row.setting))
            typed << config_ini::name(row.setting);
    QStringList changed;
    for (const auto &entry : reading->map.entries())
        if (!config_dic.contains(entry.first) || config_dic.value(entry.first) != entry.second) {
            config_dic.insert(entry.first, entry.second);
            changed << entry.first;
        }
    if (changed.isEmpty()) // this window's own save, or a change of nothing
        return;
    qInfo().noquote() << "config.ini was changed by another copy, settings read again: " + changed.join(", ");
    // The map, and so the next download, takes every change. The page shows each one, but in a field being
    // typed into, whose text stays: the user's own value is saved when they finish, over the other copy's.
    if (changed.contains(kFolderKey))
        ledit_page1_folder->setText(config_dic.value(kFolderKey));
    if (changed.contains(kPlayerKey))
        ledit_page1_exe->setText(config_dic.value(kPlayerKey));
    QStringList shown = changed;
    for (const QString &key : typed)
        shown.removeAll(key);
    setting_fields->show(config_dic, shown);
    apply_lookup_settings();
}

void MainWinodw::write_config(const QString &key)
{
    const QString error = config_ini::saveSetting(config_dic, key);
    if (!error.isEmpty())
        qWarning().noquote() << error;
}

// ---- Search page ----------------------------------------------------------------------------------------

void MainWinodw::cbox_download_mode_index_changed(const QString &text)
{
    select_mode = text;
    qInfo().noquote() << QStringLiteral("download mode change to {0}").replace(QLatin1String("{0}"), text);
    if (const lookup_table::QueryMode *mode = lookup_table::queryModeNamed(text)) {
        lbl_mode->setText(QString::fromUtf16(mode->label));
        // A screen reader names the field after what it asks for, without the label's colon.
        QString asked = QString::fromUtf16(mode->label);
        if (asked.endsWith(QLatin1Char(':')))
            asked.chop(1);
        ledit_input->setAccessibleName(asked);
        pbtn_get_info_2->setVisible(mode->next_page_shown);
    }
}

void MainWinodw::cbox_platform_index_changed(const QString &text)
{
    select_platform = text;
    qInfo().noquote() << QStringLiteral("Platform index changed to {0}").replace(QLatin1String("{0}"), text);
}

void MainWinodw::pbtn_get_info_clicked(bool value)
{
    // While a lookup waits the button reads "取消查询". The second click of a double click on "获取歌曲信息"
    // is not taken as a cancel.
    if (search_lookup) {
        if (lookup_started.elapsed() >= QApplication::doubleClickInterval())
            cancel_lookup();
        return;
    }
    const lookup_table::Platform *platform = lookup_table::platformNamed(select_platform);
    if (!platform) {
        if (!value) { // a fresh query empties the records even when no lookup follows
            music_download->Clear();
            rows_match_records = false;
            pbtn_get_info_2->setEnabled(true);
        }
        return;
    }
    lookup_further = value;
    single_music(lookup_table::code(*platform));
}

void MainWinodw::pbtn_get_info_more_clicked()
{
    // The page after the client's counter: the counter moves once the lookup has answered, so that a
    // cancelled one leaves it where it was.
    if (search_lookup)
        return;
    pbtn_get_info_clicked(true);
}

bool MainWinodw::single_music(const QString &platform_code)
{
    const lookup_table::QueryMode *mode = lookup_table::queryModeNamed(select_mode);
    if (!mode)
        return false;
    if (mode->id == lookup_table::ByName)
        single_music_by_name(platform_code);
    else if (mode->id == lookup_table::ById)
        single_music_by_id(platform_code);
    else
        single_music_by_url();
    return true;
}

void MainWinodw::single_music_by_name(const QString &platform_code)
{
    look_up(lookup_table::queryMode(lookup_table::ByName), platform_code);
}

void MainWinodw::single_music_by_id(const QString &platform_code)
{
    look_up(lookup_table::queryMode(lookup_table::ById), platform_code);
}

void MainWinodw::single_music_by_url()
{
    look_up(lookup_table::queryMode(lookup_table::ByAddress), QString());
}

void MainWinodw::look_up(const lookup_table::QueryMode &mode, const QString &platform_code)
{
    const QString filter = QString::fromLatin1(mode.filter);
    const QString type = lookup_table::queryType(mode, platform_code);
    const int page = lookup_further ? music_download->music_page + 1 : 1;
    auto *lookup = new SearchLookup(*music_download, lookup_further, page, filter, type, ledit_input->text());
    connect(lookup, &QThread::finished, this, [this, lookup] { lookup_finished(lookup); });
    lookup_threads.append(lookup);
    search_lookup = lookup;
    lookup_started.start();
    set_lookup_busy(true);
    lookup->start();
}

void MainWinodw::lookup_finished(SearchLookup *lookup)
{
    lookup_threads.removeOne(lookup);
    lookup->deleteLater();
    if (lookup != search_lookup) // cancelled: nothing of it is kept
        return;
    search_lookup = nullptr;
    set_lookup_busy(false);
    const bool further = lookup->further_page();
    if (!further) {
        // As a fresh query's Clear() does: the rows show records the client no longer holds until the fill.
        rows_match_records = false;
        pbtn_get_info_2->setEnabled(true);
    }
    lookup->take_into(*music_download);
    const Result result = lookup->result();
    if (result.first != 1) {
        show_message(QStringLiteral("warning"), result.second);
        return;
    }
    if (further && lookup->records_added() == 0) {
        // Nothing came: the rows and their check marks stay as they are.
        qInfo().noquote() << QStringLiteral("Page %1 brought no songs.").arg(music_download->music_page);
        show_message(QStringLiteral("warning"),
                     QStringLiteral("第 %1 页没有更多歌曲了，已显示全部 %2 首搜索结果。")
                         .arg(music_download->music_page)
                         .arg(music_download->music_title.size()));
        return;
    }
    add_qtablewidget();
    if (further) // the first row the page appended, at the top of the view
        tableWidget->scrollToItem(tableWidget->item(lookup->records_before(), 1),
                                  QAbstractItemView::PositionAtTop);
}

void MainWinodw::cancel_lookup()
{
    if (!search_lookup)
        return;
    qInfo().noquote() << "Lookup cancelled.";
    search_lookup->requestInterruption();
    search_lookup = nullptr;
    set_lookup_busy(false);
}

void MainWinodw::set_lookup_busy(bool busy)
{
    if (busy) {
        next_page_enabled = pbtn_get_info_2->isEnabled();
        QWidget *focus = focusWidget();
        focus_moved = focus == ledit_input || focus == cbox_platform || focus == cbox_download_mode ||
                      focus == pbtn_get_info_2;
    }
    for (QWidget *control : {static_cast<QWidget *>(cbox_platform),
                             static_cast<QWidget *>(cbox_download_mode), static_cast<QWidget *>(ledit_input)})
        control->setEnabled(!busy);
    pbtn_get_info_2->setEnabled(busy ? false : next_page_enabled);
    action_import_playlist->setEnabled(!busy);
    pbtn_get_info->setText(busy ? QStringLiteral("取消查询") : QStringLiteral("获取歌曲信息"));
    cancel_key->setEnabled(busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
        if (focus_moved)
            pbtn_get_info->setFocus(Qt::OtherFocusReason); // Space or Enter there cancels
    } else {
        unsetCursor();
        if (focus_moved && pbtn_get_info->hasFocus())
            ledit_input->setFocus(Qt::OtherFocusReason);
        focus_moved = false;
    }
}

void MainWinodw::set_qtablewidget(int rowcount)
{
    tableWidget->setRowCount(rowcount);
    tableWidget->clear();
    set_table_header(tableWidget);
}

void MainWinodw::add_qtablewidget()
{
    const MusicDownLoad &client = *music_download;
    const int n = client.music_title.size();
    // The check boxes go in while the viewport is hidden and are placed before any paint: shown one by one,
    // thousands of them repaint in quadratic time. A next page keeps the earlier rows on their songs.
    downloads.fill(n, rows_match_records);
    QWidget *viewport = tableWidget->viewport();
    const bool viewport_shown = !viewport->isHidden();
    viewport->hide();
    // The table discards the previous rows' boxes itself (clear below); deleting them here would leave the
    // view holding editors that no longer exist.
    set_qtablewidget(n);
    all_header_checkbox.clear();
    // A cell of a record without address or lyrics (null or false) stays empty.
    const auto cell = [](const QVariant &value) {
        return value.type() == QVariant::String ? value.toString() : QString();
    };
    for (int i = 0; i < n; ++i) {
        auto *box = new QCheckBox();
        box->setFocusPolicy(Qt::NoFocus); // Space in the table checks it (keyboard_init)
        all_header_checkbox.append(box);
        box->setChecked(i == 0);
        // What a screen reader says of the box: the row's song, not only "check box".
        box->setAccessibleName(
            QStringLiteral("选择：%1 - %2").arg(client.music_title.value(i), client.music_author.value(i)));
        tableWidget->setCellWidget(i, 0, box);
        tableWidget->setItem(i, 1, new QTableWidgetItem(client.music_title.value(i)));
        tableWidget->setItem(i, 2, new QTableWidgetItem(client.music_author.value(i)));
        tableWidget->setItem(i, 3, new QTableWidgetItem(cell(client.music_download_url.value(i))));
        tableWidget->setItem(i, 4, new QTableWidgetItem(cell(client.music_lrc.value(i))));
    }
    if (viewport_shown)
        viewport->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    tableWidget->doItemsLayout();
    rows_match_records = true;
    update_retry_action();
}

void MainWinodw::pbtn_autocheck_clicked()
{
    const QString text = pbth_autocheck->text();
    if (text == kSelectAll) {
        for (QCheckBox *box : all_header_checkbox)
            box->setChecked(true);
        pbth_autocheck->setText(kSelectNone);
    } else if (text == kSelectNone) {
        for (QCheckBox *box : all_header_checkbox)
            box->setChecked(false);
        pbth_autocheck->setText(kSelectAll);
    }
}

// ---- Download controls ----------------------------------------------------------------------------------

void MainWinodw::pbtn_download_clicked()
{
    QList<int> checked;
    for (int i = 0; i < all_header_checkbox.size(); ++i)
        if (all_header_checkbox[i]->checkState() == Qt::Checked)
            checked.append(i);
    if (checked.isEmpty()) {
        qInfo().noquote() << "Don't check any music, skip download.";
        show_message(QStringLiteral("warning"), QStringLiteral("当前没有需要下载的歌曲，请重新选择！"));
        return;
    }
    start_download(checked);
}

void MainWinodw::action_retry_failed_triggered()
{
    const QList<int> rows = downloads.ledger().failed_rows();
    if (rows.isEmpty()) { // the entry is disabled then; a shortcut or a late click still lands here
        qInfo().noquote() << "No failed music, skip retry.";
        return;
    }
    qInfo().noquote() << QStringLiteral("Retry %1 failed music.").arg(rows.size());
    start_download(rows);
}

void MainWinodw::start_download(const QList<int> &indices)
{
    // A row whose record the client no longer holds (after a failed new search) goes out empty; the log
    // names it as the table shows it.
    const auto shown_name = [this](int row) {
        const auto cell = [this, row](int column) {
            const QTableWidgetItem *item = tableWidget->item(row, column);
            return item ? item->text() : QString();
        };
        return QStringLiteral("row %1 (%2 - %3)").arg(row + 1).arg(cell(1), cell(2));
    };
    SongFileOptions options = config_ini::songFileOptions(config_dic);
    options.table_rows = tableWidget->rowCount();
    download_thread = downloads.start(indices, *music_download, rows_match_records,
                                      config_dic.value(kFolderKey), options, shown_name);
    update_retry_action();
}

void MainWinodw::show_taken_records()
{
    rows_match_records = false;
    add_qtablewidget();
    tableWidget->scrollToTop();
    for (QCheckBox *box : all_header_checkbox)
        box->setChecked(true);
    pbth_autocheck->setText(kSelectNone);
    pbtn_get_info_2->setEnabled(false);
}

void MainWinodw::offer_unfinished_downloads()
{
    const QList<KeptRun> runs = downloads.keep_unfinished();
    const int songs = download_list::rowCount(runs);
    if (songs == 0)
        return;
    qInfo().noquote() << QStringLiteral("Unfinished songs of the last run: %1").arg(songs);
    QMessageBox box(QMessageBox::Question, QStringLiteral("未完成的下载"),
                    QStringLiteral("上次还有 %1 首歌曲没有下载完成，是否继续下载？").arg(songs),
                    QMessageBox::NoButton, this);
    QPushButton *go_on = box.addButton(QStringLiteral("继续下载"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("放弃"), QMessageBox::DestructiveRole);
    box.setDefaultButton(go_on);
    box.exec();
    if (box.clickedButton() != go_on) {
        qInfo().noquote() << QStringLiteral("The unfinished songs are given up.");
        downloads.discard_unfinished();
        return;
    }
    qInfo().noquote() << QStringLiteral("Continue %1 unfinished songs.").arg(songs);
    // The rows take the place of the table's, as an import's do: checked, the next page without meaning.
    music_download->Clear();
    for (const KeptRun &run : runs)
        for (const MusicRow &r : run.rows) {
            music_download->music_title.append(r.title);
            music_download->music_author.append(r.author);
            music_download->music_lrc.append(r.lrc);
            music_download->music_download_url.append(r.download_url);
            music_download->music_pic_url.append(r.pic);
        }
    show_taken_records();
    download_thread = downloads.resume(runs, *music_download);
    update_retry_action();
}

void MainWinodw::update_retry_action()
{
    action_retry_failed->setEnabled(downloads.ledger().has_failed_rows());
    update_song_actions();
}

QString MainWinodw::saved_song(int row) const
{
    const QString file = downloads.ledger().saved_file(row);
    return !file.isEmpty() && QFileInfo(file).isFile() ? file : QString();
}

void MainWinodw::update_song_actions()
{
    const bool saved = !saved_song(tableWidget->currentRow()).isEmpty();
    action_play_song->setEnabled(saved);
    action_open_song_folder->setEnabled(saved);
}

void MainWinodw::table_current_cell_changed(int row)
{
    Q_UNUSED(row)
    update_song_actions();
}

void MainWinodw::action_play_song_triggered()
{
    const QString file = saved_song(tableWidget->currentRow());
    if (file.isEmpty()) { // deleted since the menu was shown
        update_song_actions();
        return;
    }
    const QString player = config_dic.value(kPlayerKey);
    qInfo().noquote() << "Play " + file;
    if (!platform::process::startDetached(player, {file})) {
        qWarning().noquote() << "The player could not be started: " + player;
        show_message(QStringLiteral("warning"), QStringLiteral("请确认Musicplayer2的exe文件填写正确!!"));
    }
}

void MainWinodw::action_open_song_folder_triggered()
{
    const QString file = saved_song(tableWidget->currentRow());
    if (file.isEmpty()) {
        update_song_actions();
        return;
    }
    if (!platform::process::showInFileBrowser(file))
        qWarning().noquote() << "The file browser could not be started for " + file;
}

void MainWinodw::set_download_progressbar(int value)
{
    pbar_download->setValue(value);
    qInfo().noquote() << QString::number(value);
}

void MainWinodw::set_download_status(int index, int status)
{
    // A row that a new lookup has taken away is ignored.
    if (index < 0 || index >= tableWidget->rowCount())
        return;
    const std::optional<DownloadStatus> known = download_status::of(status);
    auto *item = new QTableWidgetItem(known ? download_status::text(*known) : QString());
    // Set before the item goes in, so that a status is one change of the cell.
    if (known == DownloadStatus::Failed)
        item->setToolTip(downloads.ledger().reason(index));
    tableWidget->setItem(index, 5, item);
}

// ---- Page buttons, settings page, menus -----------------------------------------------------------------

void MainWinodw::pbtn_page_clicked()
{
    qInfo().noquote() << "Switch to page";
    stackedWidget->setCurrentIndex(0);
}

void MainWinodw::pbtn_page1_clicked()
{
    qInfo().noquote() << "Switch to page 1";
    stackedWidget->setCurrentIndex(1);
}

void MainWinodw::pbtn_page1_folder_clicked()
{
    const QString sep = platform::files::separator();
    QString path = platform::files::toNative(QFileDialog::getExistingDirectory(
        this, QStringLiteral("请选择音乐文件保存路径"), chooser_start_folder()));
    if (path.isEmpty())
        return;
    if (!path.endsWith(sep))
        path += sep;
    ledit_page1_folder->setText(path);
    config_dic.insert(kFolderKey, path);
    write_config(kFolderKey);
}

void MainWinodw::pbtn_page1_open_folder_clicked()
{
    platform::process::openFileBrowser(config_dic.value(kFolderKey));
}

void MainWinodw::pbtn_page1_exe_clicked()
{
    const QString path = platform::files::toNative(
        QFileDialog::getOpenFileName(this, QStringLiteral("选择Musicplayer2 exe文件"), chooser_start_folder(),
                                     QStringLiteral("EXE file (*.exe)")));
    if (path.isEmpty())
        return;
    ledit_page1_exe->setText(path);
    config_dic.insert(kPlayerKey, path);
    write_config(kPlayerKey);
}

void MainWinodw::setting_entered(config_ini::Setting setting)
{
    const QString key = config_ini::name(setting);
    const QString value = setting_fields->value(setting);
    // Leaving a text field unchanged is no change; a tick, a choice or a step always is.
    const config_ini::Kind kind = config_ini::keys()[setting].kind;
    const bool text = kind == config_ini::Kind::Pattern || kind == config_ini::Kind::Address ||
                      kind == config_ini::Kind::Text || kind == config_ini::Kind::Path;
    if (text && value == config_dic.value(key))
        return;
    if (const std::optional<config_ini::Refusal> refused = config_ini::refusal(setting, value)) {
        qWarning().noquote() << refused->log;
        setting_fields->show(config_dic, {key});
        show_message(QStringLiteral("warning"), refused->message);
        return;
    }
    config_dic.insert(key, value);
    setting_fields->show(config_dic, {key});
    write_config(key);
    apply_lookup_settings();
}

void MainWinodw::file_name_pattern_entered()
{
    setting_entered(config_ini::FileNamePattern);
}

void MainWinodw::ledit_lookup_url_edited()
{
    setting_entered(config_ini::LookupUrl);
}

void MainWinodw::action_about_triggered()
{
    qInfo().noquote() << "About Triggered";
    const QString forum = platform::settings::forumName();
    const QStringList lines{
        QStringLiteral("你好，欢迎使用Sonvire小工具o(^▽^)o"),
        QStringLiteral("本工具目前支持以下几项功能："),
        QStringLiteral("1.支持软件在线更新"),
        QStringLiteral("2.通过歌曲名称、歌手名、ID或者链接下载歌曲"),
        QStringLiteral("3.目前支持xxxx"),
        QStringLiteral("本工具在%1免费公开发布，凡是向你收费的都是骗子！(╯°□°)╯︵┻━┻ (๑•̀ㅂ•́)و✧ ╮(╯▽╰)╭")
            .arg(forum),
        QStringLiteral("有问题可以在%1本工具的帖子里回复（%2），我会及时更新。")
            .arg(forum, platform::settings::forumUrl()),
    };
    show_message(QStringLiteral("About"), lines.join(QLatin1Char('\n')));
}

void MainWinodw::action_update_triggered()
{
    // Online updating happens only at start-up.
}

void MainWinodw::action_musicplayer2_triggered()
{
    qInfo().noquote() << "musicplayer2 triggered";
    if (ledit_page1_exe->text().contains(QStringLiteral("MusicPlayer2.exe"))) {
        qInfo().noquote() << "Find music player 2, open it!";
        const QString player = config_dic.value(kPlayerKey);
        platform::log::debugLine(player);
        platform::process::startDetached(player);
    } else {
        qInfo().noquote() << "Don't find music player2, warning!";
        show_message(QStringLiteral("warning"), QStringLiteral("请确认Musicplayer2的exe文件填写正确!!"));
    }
}

void MainWinodw::action_import_playlist_triggered()
{
    PlaylistImportDialog dialog(*music_download, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const PlaylistImportResult &result = dialog.import_result();
    // Cancel means nothing changes: the songs found until then are dropped, the table stays as it was.
    if (result.cancelled) {
        qInfo().noquote() << QStringLiteral("Playlist import cancelled, %1 songs found are not taken.")
                                 .arg(result.songs.size());
        return;
    }
    // Nothing found keeps the table and the records as they were.
    if (!result.songs.isEmpty()) {
        // The records become the client's own, so that the rows, a download of checked rows and a later
        // search see them as those of a search. The rows show other songs, as after a fresh search: earlier
        // workers' reports no longer reach them. A next page has no meaning for a playlist.
        result.songs.replace_records_of(*music_download);
        show_taken_records();
    }
    const QString problems = result.problems();
    if (!problems.isEmpty())
        show_message(QStringLiteral("warning"), problems);
}
