// The update gate: whether the published version is newer than the program's, and the dialog when it is.
#include "update.h"

#include "checkupdate.h"
#include "platform/settings.h"
#include "platform/signature.h"

#include <QDebug>

namespace {

// A published version longer than this is no version of ours; comparing it would log a line per component.
constexpr int maxVersionLength = 256;
constexpr int maxVersionComponents = 32;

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

// Whether the gate may ask the configuration service at all; logs why not.
bool updatesConfigured()
{
    if (platform::settings::configUrl().isEmpty() || platform::settings::appId().isEmpty() ||
        platform::settings::appSecret().isEmpty()) {
        qInfo().noquote() << "No remote configuration service is set, skip the update check.";
        return false;
    }
    // Without the publisher's key no package could be verified, so none is offered.
    const QString key = platform::settings::updateKey();
    if (key.isEmpty()) {
        qInfo().noquote() << "No update key is set, skip the update check.";
        return false;
    }
    if (!platform::signature::decodeKey(key, 32)) {
        qWarning().noquote()
            << "The update key is not the Base64 of a 32-byte public key, skip the update check.";
        return false;
    }
    return true;
}

// The second product's version record, when there is one that can be compared; logs why not.
std::optional<RemoteConfig> publishedRecord()
{
    const ProductLookup product = second_product();
    if (!product.keys) {
        switch (product.failure) {
        case ProductLookup::NoList:
            qWarning().noquote() << "No product list, skip the update check.";
            break;
        case ProductLookup::TooFew:
            qWarning().noquote() << "The product list has fewer than two products, skip the update check.";
            break;
        case ProductLookup::Unusable:
            qWarning().noquote() << QStringLiteral(
                                        "The second product can not be used (%1), skip the update check.")
                                        .arg(product.why);
            break;
        }
        return std::nullopt;
    }
    std::optional<RemoteConfig> record =
        get_remote_config(APP_ID(), APP_SECRET(), product.keys->secret, product.keys->productId);
    if (!record) {
        qWarning().noquote() << "No version record, skip the update check.";
        return std::nullopt;
    }
    if (record->version.size() > maxVersionLength) {
        qWarning().noquote()
            << QStringLiteral("The published version has %1 characters, more than %2, skip the update check.")
                   .arg(record->version.size())
                   .arg(maxVersionLength);
        return std::nullopt;
    }
    if (const int components = int(record->version.count(QLatin1Char('.'))) + 1;
        components > maxVersionComponents) {
        qWarning().noquote()
            << QStringLiteral("The published version has %1 components, more than %2, skip the update check.")
                   .arg(components)
                   .arg(maxVersionComponents);
        return std::nullopt;
    }
    return record;
}

// Offers the newer `record` in the dialog, when it carries a signature of the right form: the gate's result.
int offer(const RemoteConfig &record)
{
    // A package without a usable signature would be downloaded whole only to be refused.
    const QString signature = record.signature.value_or(QString());
    if (signature.isEmpty()) {
        qWarning().noquote() << QStringLiteral("V%1 is newer, but its version record has no \"signature\", "
                                               "skip the update.")
                                    .arg(record.version);
        return 0;
    }
    if (!platform::signature::decodeKey(signature, 64)) {
        qWarning().noquote() << QStringLiteral("V%1 is newer, but the \"signature\" of its version record "
                                               "is not Base64 of 64 bytes, skip the update.")
                                    .arg(record.version);
        return 0;
    }
    qInfo().noquote() << "Need to update! V" + record.version;
    UpdateWindow window(record.version, record.downloadpath, record.information);
    window.signature = signature;
    window.exec();
    return window.flag == 1 ? 0 : 1;
}

} // namespace

VersionComparison compare_versions(const QString &local, const QString &remote)
{
    VersionComparison comparison;
    if (remote == local) {
        comparison.order = VersionComparison::SameText;
        return comparison;
    }
    // Components are compared as numbers, so 1.0.2.10 is newer than 1.0.2.9; a missing one counts as 0.
    const QStringList mine = local.split(QLatin1Char('.'));
    const QStringList theirs = remote.split(QLatin1Char('.'));
    const int positions = qMax(mine.size(), theirs.size());
    for (int i = 0; i < positions; ++i) {
        const QString a = i < mine.size() ? mine.at(i) : QStringLiteral("0");
        const QString b = i < theirs.size() ? theirs.at(i) : QStringLiteral("0");
        comparison.components.append(a + QLatin1Char(':') + b);
        const int order = compareComponents(a, b);
        if (order != 0) {
            comparison.order = order < 0 ? VersionComparison::Newer : VersionComparison::Older;
            return comparison;
        }
    }
    comparison.order = VersionComparison::SameComponents;
    return comparison;
}

int process_check_update(const QString &_VERSION)
{
    if (!updatesConfigured())
        return 0;
    const std::optional<RemoteConfig> record = publishedRecord();
    if (!record)
        return 0;

    const VersionComparison comparison = compare_versions(_VERSION, record->version);
    if (comparison.order == VersionComparison::SameText) {
        qInfo().noquote() << "Version is equal, skip update!";
        return 0;
    }
    for (const QString &line : comparison.components)
        qInfo().noquote() << line;
    if (comparison.order == VersionComparison::Newer)
        return offer(*record);
    if (comparison.order == VersionComparison::Older)
        qInfo().noquote() << "Don't have to update!";
    return 0;
}
