#include "update.h"

#include "checkupdate.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "platform/zip.h"
#include "share_link.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#include <limits>
#include <memory>
#include <openssl/evp.h>

namespace {

// A download without a "content-length" may grow to this size at most.
constexpr qint64 unannouncedCeiling = qint64(1) << 30;
// A published version longer than this is no version of ours; comparing it would log a line per component.
constexpr int maxVersionLength = 256;
constexpr int maxVersionComponents = 32;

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

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Negative when `local` comes before `remote`: as numbers when both are all digits (of any length), as texts
// by character code when neither is, and a number before a text otherwise (as semantic versioning orders its
// pre-release parts), which keeps the order of versions transitive: with texts compared to numbers as texts,
// 2 < 10 < 1a < 2.
int compareComponents(const QString &local, const QString &remote)
{
    const bool localNumber = allDigits(local);
    const bool remoteNumber = allDigits(remote);
    if (localNumber != remoteNumber)
        return localNumber ? -1 : 1;
    if (!localNumber)
        return QString::compare(local, remote, Qt::CaseSensitive);
    auto significant = [](const QString &digits) {
        int start = 0;
        while (start < digits.size() - 1 && digits.at(start) == QLatin1Char('0'))
            ++start;
        return digits.mid(start);
    };
    const QString a = significant(local);
    const QString b = significant(remote);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b, Qt::CaseSensitive);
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

int process_check_update(const QString &_VERSION)
{
    if (platform::settings::configUrl().isEmpty() || platform::settings::appId().isEmpty() ||
        platform::settings::appSecret().isEmpty()) {
        qInfo().noquote() << "No remote configuration service is set, skip the update check.";
        return 0;
    }
    // Without the publisher's key no package could be verified, so none is offered.
    const QString key = platform::settings::updateKey();
    if (key.isEmpty()) {
        qInfo().noquote() << "No update key is set, skip the update check.";
        return 0;
    }
    if (!platform::signature::decodeKey(key, 32)) {
        qWarning().noquote()
            << "The update key is not the Base64 of a 32-byte public key, skip the update check.";
        return 0;
    }

    const QString appId = APP_ID();
    const QString appSecret = APP_SECRET();
    const std::optional<platform::json::Json> products = get_product_list(appId, appSecret);
    if (!products) {
        qWarning().noquote() << "No product list, skip the update check.";
        return 0;
    }
    if (!products->is_array() || products->size() < 2) {
        qWarning().noquote() << "The product list has fewer than two products, skip the update check.";
        return 0;
    }
    QString why;
    const std::optional<ProductKeys> product = product_keys(*products, 1, &why);
    if (!product) {
        qWarning().noquote()
            << QStringLiteral("The second product can not be used (%1), skip the update check.").arg(why);
        return 0;
    }
    const std::optional<RemoteConfig> record =
        get_remote_config(appId, appSecret, product->secret, product->productId);
    if (!record) {
        qWarning().noquote() << "No version record, skip the update check.";
        return 0;
    }
    if (record->version.size() > maxVersionLength) {
        qWarning().noquote()
            << QStringLiteral("The published version has %1 characters, more than %2, skip the update check.")
                   .arg(record->version.size())
                   .arg(maxVersionLength);
        return 0;
    }
    if (const int components = int(record->version.count(QLatin1Char('.'))) + 1;
        components > maxVersionComponents) {
        qWarning().noquote()
            << QStringLiteral("The published version has %1 components, more than %2, skip the update check.")
                   .arg(components)
                   .arg(maxVersionComponents);
        return 0;
    }

    if (record->version == _VERSION) {
        qInfo().noquote() << "Version is equal, skip update!";
        return 0;
    }
    // Components are compared as numbers, so 1.0.2.10 is newer than 1.0.2.9; a missing one counts as 0.
    const QStringList local = _VERSION.split(QLatin1Char('.'));
    const QStringList remote = record->version.split(QLatin1Char('.'));
    const int positions = qMax(local.size(), remote.size());
    for (int i = 0; i < positions; ++i) {
        const QString mine = i < local.size() ? local.at(i) : QStringLiteral("0");
        const QString theirs = i < remote.size() ? remote.at(i) : QStringLiteral("0");
        qInfo().noquote() << mine + QLatin1Char(':') + theirs;
        const int order = compareComponents(mine, theirs);
        if (order < 0) {
            // A package without a usable signature would be downloaded whole only to be refused.
            const QString signature = record->signature.value_or(QString());
            if (signature.isEmpty()) {
                qWarning().noquote() << QStringLiteral(
                                            "V%1 is newer, but its version record has no \"signature\", "
                                            "skip the update.")
                                            .arg(record->version);
                return 0;
            }
            if (!platform::signature::decodeKey(signature, 64)) {
                qWarning().noquote() << QStringLiteral(
                                            "V%1 is newer, but the \"signature\" of its version record "
                                            "is not Base64 of 64 bytes, skip the update.")
                                            .arg(record->version);
                return 0;
            }
            qInfo().noquote() << "Need to update! V" + record->version;
            UpdateWindow window(record->version, record->downloadpath, record->information);
            window.signature = signature;
            window.exec();
            return window.flag == 1 ? 0 : 1;
        }
        if (order > 0) {
            qInfo().noquote() << "Don't have to update!";
            break;
        }
    }
    return 0;
}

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
    // The old program is deleted only once the copy has succeeded, and only when the package has none to put
    // in its place (the copy replaces it otherwise): then every effect is that of deleting it first. A copy
    // that fails (xcopy's status 1 and up: nothing found, a break, an initialisation or a write error)
    // leaves the program as far as it got and the temp folder whole, and starts nothing.
    const QStringList lines = {
        QStringLiteral("echo 正在更新至最新版本..."),
        QStringLiteral("timeout /t 3 /nobreak"),
        QStringLiteral("xcopy ") + temp + QLatin1Char(' ') + argument(workingDirectory) +
            QStringLiteral(" /e/y"),
        QStringLiteral("if errorlevel 1 goto failed"),
        QStringLiteral("if not exist ") + join(QStringLiteral("temp"), QStringLiteral("main.exe")) +
            QStringLiteral(" del main.exe"),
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

    bool answered = false;
    std::optional<qint64> total;
    qint64 count = 0;
    QString totalText;
    QFile package;
    PackageHash hash;

    auto onHead = [&](const platform::HttpResponse &head) {
        if (head.status != 200)
            return false;
        answered = true;
        pbtn_ok->setEnabled(false);
        total = contentLength(head);
        // The progress bar holds 32-bit values, and no package that large could be unpacked anyway.
        if (total && *total > std::numeric_limits<int>::max())
            fail(QStringLiteral("The package is too large: %1 bytes!").arg(*total));
        totalText = total ? QString::number(*total) : QStringLiteral("unknown");
        pbar_update->setMaximum(total ? int(*total) : 0); // without a total the bar shows that it is busy
        qInfo().noquote() << "The package's content size is " + totalText;
        count = 0;
        const QString workingDirectory = platform::files::workingDirectory();
        temp_folder = platform::files::joinPath(workingDirectory, QStringLiteral("temp"));
        package_file = platform::files::joinPath(temp_folder, platform::files::removeForbiddenChars(version) +
                                                                  QStringLiteral(".zip"));
        if (!QDir(temp_folder).exists()) {
            qWarning().noquote() << "Don't have path:" + temp_folder;
            if (!QDir().mkdir(temp_folder))
                fail(QStringLiteral("Can not create the folder %1!").arg(temp_folder));
            qInfo().noquote() << "Mkdir the folder success!";
        }
        package.setFileName(package_file);
        if (!package.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("Can not write the package file %1: %2")
                     .arg(package_file, package.errorString()));
        downloading = &package;
        return true;
    };
    auto onPiece = [&](const char *data, qsizetype size) {
        if (count + size > (total ? *total : unannouncedCeiling)) {
            package.flush(); // what was received so far stays on disk
            fail(total ? QStringLiteral("The package is longer than its announced %1 bytes!").arg(*total)
                       : QStringLiteral("The package is larger than %1 bytes!").arg(unannouncedCeiling));
        }
        if (package.write(data, size) != size)
            fail(QStringLiteral("Can not write the package file %1: %2")
                     .arg(package_file, package.errorString()));
        hash.add(data, size);
        count += size;
        qInfo().noquote() << QLatin1String("Download the package size: ") + QString::number(count) +
                                 QLatin1String(" / ") + totalText;
        pbar_update->setValue(int(count));
        QApplication::processEvents();
        return true;
    };

    const platform::HttpResponse response = client.stream(request, onHead, onPiece);
    downloading = nullptr;
    if (!answered)
        failDownload(); // no answer, or a status other than 200: nothing has been written
    if (!package.flush())
        fail(
            QStringLiteral("Can not write the package file %1: %2").arg(package_file, package.errorString()));
    package.close();
    if (!response.transportOk)
        failDownload(); // what was written so far stays in the temp folder
    package_hash = hash.hex();
    return !total || count == *total;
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
    const platform::zip::ExtractResult result =
        platform::zip::extractAll(package_file, temp_folder, {}, {QStringLiteral("update.bat")});
    for (const QString &name : result.skipped)
        qWarning().noquote() << "Skip the package member: " + name;
    if (!result.ok)
        fail(QStringLiteral("Can not extract the package: %1").arg(result.error));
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
