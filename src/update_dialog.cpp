// The update dialog and its installer: the share link resolved, the package streamed into the temp folder
// (which holds nothing else, update_temp.h), its signature checked, its main.exe found at its top, unpacked,
// and "update.bat" handed to the command interpreter.
#include "update_dialog.h"
#include "update_script.h"

#include "certificate_box.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "platform/zip.h"
#include "share_link.h"
#include "update_temp.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <limits>
#include <memory>
#include <openssl/evp.h>

namespace {

// Whatever holds the update path (the gate and this dialog) tells of a refused certificate in a box.
[[maybe_unused]] const bool certificateBoxInstalled = (install_certificate_box(), true);

// A download without a "content-length" may grow to this size at most.
constexpr qint64 unannouncedCeiling = qint64(1) << 30;

[[noreturn]] void fail(const QString &line)
{
    qCritical().noquote() << line;
    platform::process::exitNow(1);
}

[[noreturn]] void failDownload()
{
    fail(QStringLiteral("Please check the net, can not download the package!"));
}

// A "content-length" value: decimal digits only. nullopt when absent or not such a number.
std::optional<qint64> contentLength(const platform::HttpResponse &head)
{
    const std::optional<QByteArray> value = head.header("content-length");
    if (!value)
        return std::nullopt;
    const QByteArray digits = value->trimmed();
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    return digits.toLongLong();
}

// SHA-256 of the package as it arrives, so that it is not read a second time (OpenSSL uses the processor's
// SHA instructions where there are any).
class PackageHash
{
public:
    PackageHash() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            fail(QStringLiteral("Can not hash the package!"));
    }
    void add(const char *data, qsizetype size) { EVP_DigestUpdate(context_.get(), data, size_t(size)); }
    QString hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

} // namespace

UpdateWindow::UpdateWindow(const QString &version, const QString &downloadpath, const QString &infomation)
    : QDialog(nullptr)
{
    setupUi(this);
    this->version = version;
    this->downloadpath = downloadpath;
    flag = 0;
    // The version comes from the configuration service: markup in it is shown as written, never rendered.
    label->setTextFormat(Qt::PlainText);
    label->setText(QStringLiteral("检查到新版本是否需要更新 V") + version);
    pttEdit_information->appendPlainText(infomation);
}

void UpdateWindow::pbtn_ok_clicked()
{
    // A second click that arrives during one of the passes below must not start a second installation.
    if (update == 1)
        return;
    update = 1;
    qInfo().noquote() << "Start to update!";
    pttEdit_information->appendPlainText(
        QStringLiteral("\n正在获取安装包链接，请稍后。。。（可能会卡顿，请耐心等待）"));
    QApplication::processEvents();
    path = get_file_download_url(downloadpath);
    pttEdit_information->appendPlainText(QStringLiteral("\n获取安装包链接成功，开始下载。。。"));
    process_update();
}

void UpdateWindow::pbtn_cancel_clicked()
{
    close();
    qInfo().noquote() << "Cancel to update!";
    if (update == 1) {
        if (downloading)
            downloading->flush(); // the part received so far stays on disk
        platform::process::exitNow(1);
    }
    flag = 1;
}

void UpdateWindow::prepare_temp_folder()
{
    const QString workingDirectory = platform::files::workingDirectory();
    temp_folder = platform::files::joinPath(workingDirectory, QStringLiteral("temp"));
    const QString packageName = platform::files::removeForbiddenChars(version) + QStringLiteral(".zip");
    package_file = platform::files::joinPath(temp_folder, packageName);
    // update.bat copies the whole folder over the program: it must hold nothing but this package.
    const update_temp::Contents contents = update_temp::inspect(temp_folder, packageName);
    if (contents.link)
        fail(QStringLiteral("The folder %1 is a link, which the update does not follow: remove the link and "
                            "try again!")
                 .arg(temp_folder));
    if (!QFileInfo::exists(temp_folder)) {
        qWarning().noquote() << "Don't have path:" + temp_folder;
        if (!QDir().mkdir(temp_folder))
            fail(QStringLiteral("Can not create the folder %1!").arg(temp_folder));
        qInfo().noquote() << "Mkdir the folder success!";
    } else if (!contents.folder) {
        fail(QStringLiteral("%1 is not a folder: remove it and try again!").arg(temp_folder));
    } else if (!contents.foreign.isEmpty()) {
        const int shown = 3;
        QString names = QStringList(contents.foreign.mid(0, shown)).join(QStringLiteral(", "));
        if (contents.foreign.size() > shown)
            names += QStringLiteral(" and %1 more").arg(contents.foreign.size() - shown);
        fail(QStringLiteral("The folder %1 holds files that are not this update's (%2), which the update "
                            "would copy into the program: move them elsewhere and try again!")
                 .arg(temp_folder, QDir::toNativeSeparators(names)));
    } else if (!contents.leftover.isEmpty()) {
        if (const QString error = update_temp::clear(temp_folder, contents); !error.isEmpty())
            fail(error + QLatin1Char('!'));
        qInfo().noquote() << "Cleared what an earlier update left in " + temp_folder;
    }
    if (const QString error = update_temp::record(temp_folder, {packageName}); !error.isEmpty())
        fail(error + QLatin1Char('!'));
}

// What download_package knows while the package arrives.
struct UpdateWindow::PackageDownload
{
    bool answered = false;
    std::optional<qint64> total; // the announced size
    qint64 count = 0;
    QString totalText;
    int percent = -1; // the whole percent the bar shows; -1 before the first piece
    QFile package;
    PackageHash hash;
};

bool UpdateWindow::package_head(const platform::HttpResponse &head, PackageDownload &download)
{
    if (head.status != 200)
        return false;
    download.answered = true;
    pbtn_ok->setEnabled(false);
    const std::optional<qint64> total = download.total = contentLength(head);
    // The progress bar holds 32-bit values, and no package that large could be unpacked anyway.
    if (total && *total > std::numeric_limits<int>::max())
        fail(QStringLiteral("The package is too large: %1 bytes!").arg(*total));
    download.totalText = total ? QString::number(*total) : QStringLiteral("unknown");
    pbar_update->setMaximum(total ? int(*total) : 0); // without a total the bar shows that it is busy
    qInfo().noquote() << "The package's content size is " + download.totalText;
    download.count = 0;
    prepare_temp_folder();
    download.package.setFileName(package_file);
    if (!download.package.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("Can not write the package file %1: %2")
                 .arg(package_file, download.package.errorString()));
    downloading = &download.package;
    return true;
}

void UpdateWindow::package_piece(const char *data, qsizetype size, PackageDownload &download)
{
    if (download.count + size > (download.total ? *download.total : unannouncedCeiling)) {
        download.package.flush(); // what was received so far stays on disk
        fail(download.total
                 ? QStringLiteral("The package is longer than its announced %1 bytes!").arg(*download.total)
                 : QStringLiteral("The package is larger than %1 bytes!").arg(unannouncedCeiling));
    }
    if (download.package.write(data, size) != size)
        fail(QStringLiteral("Can not write the package file %1: %2")
                 .arg(package_file, download.package.errorString()));
    download.hash.add(data, size);
    download.count += size;
    qInfo().noquote() << QLatin1String("Download the package size: ") + QString::number(download.count) +
                             QLatin1String(" / ") + download.totalText;
    // The bar moves in whole percents (and with the first piece; without a total, which makes it show that
    // it is busy, only then): each value set makes it lay out its text again, which costs more than the
    // piece itself.
    const int percent =
        download.total && *download.total > 0 ? int(download.count * 100 / *download.total) : 0;
    if (percent != download.percent) {
        download.percent = percent;
        pbar_update->setValue(int(download.count));
    }
    QApplication::processEvents();
}

bool UpdateWindow::download_package()
{
    platform::HttpClient client; // cookies and connections of its own
    platform::HttpRequest request;
    request.url = path;
    request.headTimeoutMs = package_head_timeout_ms;
    request.leastRate = package_least_rate;
    // The dialog stays painted and Cancel stays live also while the server sends nothing.
    request.keepGoing = [] {
        QApplication::processEvents();
        return true;
    };

    PackageDownload download;
    const platform::HttpResponse response = client.stream(
        request, [&](const platform::HttpResponse &head) { return package_head(head, download); },
        [&](const char *data, qsizetype size) {
            package_piece(data, size, download);
            return true;
        });
    downloading = nullptr;
    if (download.answered)
        pbar_update->setValue(int(download.count)); // where the body ended, to the byte
    if (!download.answered)
        failDownload(); // no answer, or a status other than 200: nothing has been written
    if (!download.package.flush())
        fail(QStringLiteral("Can not write the package file %1: %2")
                 .arg(package_file, download.package.errorString()));
    download.package.close();
    if (!response.transportOk)
        failDownload(); // what was written so far stays in the temp folder
    package_hash = download.hash.hex();
    return !download.total || download.count == *download.total;
}

void UpdateWindow::check_package()
{
    const platform::signature::Verification verification =
        platform::signature::verify(platform::settings::updateKey(), version, package_hash, signature);
    if (!verification.ok()) {
        QFile::remove(package_file);
        fail(QStringLiteral("The package is not the one published for V%1, deleted it: %2")
                 .arg(version, verification.reason));
    }
}

void UpdateWindow::unpack_package()
{
    // update.bat copies the temp folder's content into the working folder while cmd still reads it from
    // there: a member of that name would replace the running script.
    const QStringList reserved = {QStringLiteral("update.bat")};
    // The installer's own files beside the tree: the package being read, and the record of what it wrote.
    const QStringList own = {QFileInfo(package_file).fileName(), update_temp::kRecordName};
    const platform::zip::Listing listing = platform::zip::listMembers(package_file, {}, reserved, own);
    if (!listing.ok)
        fail(QStringLiteral("Can not extract the package: %1").arg(listing.error));
    require_main_exe(listing.files);
    QStringList written = {QFileInfo(package_file).fileName()};
    written += listing.files;
    for (const QString &folder : listing.folders)
        written.append(folder + QLatin1Char('/'));
    if (const QString error = update_temp::record(temp_folder, written); !error.isEmpty())
        fail(error + QLatin1Char('!'));

    const platform::zip::ExtractResult result =
        platform::zip::extractAll(package_file, temp_folder, {}, reserved, own);
    for (const QString &name : result.skipped)
        qWarning().noquote() << "Skip the package member: " + name;
    if (!result.ok)
        fail(QStringLiteral("Can not extract the package: %1").arg(result.error));
}

void UpdateWindow::require_main_exe(const QStringList &files)
{
    const QStringList program = {QStringLiteral("main.exe")};
    QString deeper;
    for (const QString &file : files) {
        const int slash = int(file.lastIndexOf(QLatin1Char('/')));
        if (slash < 0 && platform::zip::isBelowTopLevelName(file, program))
            return;
        if (deeper.isEmpty() && slash >= 0 &&
            platform::zip::isBelowTopLevelName(file.mid(slash + 1), program))
            deeper = file;
    }
    // update.bat starts the main.exe at the top of the copied tree: without one the program folder would
    // be left with the old program, or none.
    fail(QStringLiteral("The package has no main.exe at its top (%1), the program is left as it is!")
             .arg(deeper.isEmpty() ? QStringLiteral("it holds none")
                                   : QStringLiteral("it holds %1").arg(QDir::toNativeSeparators(deeper))));
}

void UpdateWindow::process_update()
{
    if (!download_package())
        return; // stopped short: the dialog stays open, the partial package stays
    label->setText(QStringLiteral("版本下载完成，进行解压处理"));
    QApplication::processEvents();
    qInfo().noquote() << "Download success, need to extractall at " + temp_folder;
    check_package();
    unpack_package();
    qInfo().noquote() << "Extractall success, delete the zip file!";
    QThread::sleep(3); // on the GUI thread, without processing events
    if (!QFile::remove(package_file))
        fail(QStringLiteral("Can not delete the package file %1!").arg(package_file));
    // The record is the installer's own: the script would copy it into the program folder.
    if (const QString error = update_temp::forget(temp_folder); !error.isEmpty())
        fail(error + QLatin1Char('!'));
    write_update();
}

void UpdateWindow::write_update()
{
    const QString workingDirectory = platform::files::workingDirectory();
    qInfo().noquote() << "Write the update.bat!";
    QString why;
    const std::optional<QByteArray> script = update_script(workingDirectory, &why);
    if (!script)
        fail(QStringLiteral("Can not write the update.bat: %1!").arg(why));
    QSaveFile file(platform::files::joinPath(workingDirectory, QStringLiteral("update.bat")));
    if (!file.open(QIODevice::WriteOnly) || file.write(*script) != script->size() || !file.commit())
        fail(QStringLiteral("Can not write the update.bat: %1!").arg(file.errorString()));
    close();
    qWarning().noquote() << "Close the process, open the update.bat";
    if (!platform::process::runCommandInterpreter(QStringLiteral("start update.bat"), workingDirectory))
        fail(QStringLiteral("Can not start the update.bat!"));
}
