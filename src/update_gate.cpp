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
