// checkupdate: upkeep of the tool's product at the remote configuration service.
//
//   checkupdate                  publishes the built-in version record for the account's second product
//   checkupdate keygen PUB SEC   makes an Ed25519 key pair for signing update packages
//   checkupdate sign ...         prints the signature of an update package
//   checkupdate publish ...      publishes an update package's version record (signing it, or with a
//                                signature that sign printed)
//   checkupdate show             reads the second product's published version record
//   checkupdate create NAME DESC adds a product to the account
#include "checkupdate.h"
#include "new_file.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/signature.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <optional>

using platform::json::Json;

namespace {

const char kUsage[] =
    "Usage:\n"
    "  checkupdate\n"
    "      Publish the built-in version record (version 1.0.1.1, no package) for the second product.\n"
    "  checkupdate keygen PUBLIC_FILE SECRET_FILE\n"
    "      Make an Ed25519 key pair. Prints the public key for SONVIRE_UPDATE_KEY.\n"
    "  checkupdate sign --key SECRET_FILE --version VERSION --package FILE.zip\n"
    "      Print the signature of the package for VERSION.\n"
    "  checkupdate publish (--key SECRET_FILE | --signature SIGNATURE) --version VERSION --package FILE.zip\n"
    "                      --link SHARE_LINK --notes NOTES_FILE\n"
    "      Publish the package's version record for the second product, signed with the key, or with the\n"
    "      signature that \"checkupdate sign\" printed.\n"
    "  checkupdate show\n"
    "      Read the version record published for the second product.\n"
    "  checkupdate create NAME DESC\n"
    "      Add a product to the account.\n"
    "\n"
    "The service is taken from SONVIRE_CONFIG_URL, SONVIRE_APP_ID and SONVIRE_APP_SECRET. When\n"
    "SONVIRE_UPDATE_KEY is set, sign and publish refuse a signature that it does not verify.\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

void printLine(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
}

int failWith(const QString &message)
{
    printLine(stderr, QLatin1String("checkupdate: ") + message);
    return 1;
}

// The second product's keys; nullopt after an ERROR line that begins with `noList` or `failed`.
std::optional<ProductKeys> secondProduct(const char *noList, const char *failed)
{
    const ProductLookup product = second_product();
    if (!product.keys) {
        if (product.failure == ProductLookup::NoList)
            qCritical().noquote() << noList;
        else
            qCritical().noquote() << QLatin1String(failed) + product.why + QLatin1Char('!');
    }
    return product.keys;
}

// Lists the products and publishes `record` for the second one. 0 when the service stored it.
int publishRecord(const Json &record)
{
    const std::optional<ProductKeys> product =
        secondProduct("No product list, the configuration is not set!", "The configuration is not set: ");
    if (!product)
        return 1;
    return set_remote_config(APP_ID(), APP_SECRET(), product->secret, product->productId, record) ? 0 : 1;
}

// Lists the products and reads the second one's record; its lines are in the log.
int show()
{
    platform::log::configure();
    const std::optional<ProductKeys> product =
        secondProduct("No product list, no configuration to read!", "No configuration to read: ");
    if (!product)
        return 1;
    return get_remote_config(APP_ID(), APP_SECRET(), product->secret, product->productId) ? 0 : 1;
}

int create(const QString &name, const QString &desc)
{
    platform::log::configure();
    const std::optional<Json> product = create_new_product(name, desc, APP_ID(), APP_SECRET());
    if (!product)
        return 1;
    printLine(stdout, QString::fromUtf8(platform::json::writeRecord(*product)));
    return 0;
}

int maintenance()
{
    platform::log::configure();
    Json config = Json::object();
    config["version"] = "1.0.1.1";
    config["downloadpath"] = "";
    config["information"] = "";
    return publishRecord(config);
}

int keygen(const QString &publicFile, const QString &secretFile)
{
    const platform::signature::KeyPair pair = platform::signature::keypair();
    const QByteArray publicText = pair.publicKey.toBase64();
    QString error;
    if (!writeNewFile(secretFile, pair.secretKey.toBase64() + '\n', true, &error) ||
        !writeNewFile(publicFile, publicText + '\n', false, &error))
        return failWith(error);
    printLine(stdout, QString::fromLatin1(publicText));
    printLine(stderr,
              QStringLiteral("Put the public key above into SONVIRE_UPDATE_KEY. Keep %1 secret: whoever "
                             "holds it can sign updates.")
                  .arg(secretFile));
    return 0;
}

std::optional<QByteArray> readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// The package's signature for `version`: made with the secret key in `keyFile`, or `given` when that is
// empty. Checked against the key's public half, and against SONVIRE_UPDATE_KEY, the key the program checks
// packages with, when that is set. nullopt after the reason on standard error.
std::optional<QString> packageSignature(const QString &keyFile, const QString &given, const QString &version,
                                        const QString &package)
{
    QString error;
    const std::optional<QString> hash = platform::signature::sha256Hex(package, &error);
    if (!hash) {
        failWith(QStringLiteral("cannot read %1: %2").arg(package, error));
        return std::nullopt;
    }
    QString signature = given;
    if (!keyFile.isEmpty()) {
        const std::optional<QByteArray> keyText = readFile(keyFile, &error);
        if (!keyText) {
            failWith(error);
            return std::nullopt;
        }
        const std::optional<QByteArray> secretKey =
            platform::signature::decodeKey(QString::fromLatin1(keyText->trimmed()), 64);
        if (!secretKey) {
            failWith(
                QStringLiteral("%1 does not hold a secret key made by \"checkupdate keygen\"").arg(keyFile));
            return std::nullopt;
        }
        signature = platform::signature::sign(*secretKey, version, *hash);
        // The public half sits in the secret key; a check here catches a damaged key file before publishing.
        const QString publicKey = QString::fromLatin1(secretKey->right(32).toBase64());
        if (signature.isEmpty() || !platform::signature::verify(publicKey, version, *hash, signature).ok()) {
            failWith(QStringLiteral("%1 is damaged: its signatures do not verify").arg(keyFile));
            return std::nullopt;
        }
    } else if (!platform::signature::decodeKey(signature, 64)) {
        failWith(QStringLiteral("the signature is not the Base64 of 64 bytes"));
        return std::nullopt;
    }
    const QString programKey = platform::settings::updateKey();
    if (!programKey.isEmpty()) {
        const platform::signature::Verification check =
            platform::signature::verify(programKey, version, *hash, signature);
        if (!check.ok()) {
            failWith(
                QStringLiteral("SONVIRE_UPDATE_KEY, the key the program checks packages with, refuses the "
                               "signature of %1 for %2: %3")
                    .arg(package, version, check.reason));
            return std::nullopt;
        }
    }
    return signature;
}

int sign(const QString &keyFile, const QString &version, const QString &package)
{
    const std::optional<QString> signature = packageSignature(keyFile, QString(), version, package);
    if (!signature)
        return 1;
    printLine(stdout, *signature);
    return 0;
}

int publish(const QString &keyFile, const QString &givenSignature, const QString &version,
            const QString &package, const QString &link, const QString &notesFile)
{
    QString error;
    const std::optional<QString> signature = packageSignature(keyFile, givenSignature, version, package);
    if (!signature)
        return 1;
    const std::optional<QByteArray> notes = readFile(notesFile, &error);
    if (!notes)
        return failWith(error);

    platform::log::configure();
    Json record = Json::object();
    record["version"] = version.toStdString();
    record["downloadpath"] = link.toStdString();
    record["information"] = QString::fromUtf8(*notes).toStdString();
    record["signature"] = signature->toStdString();
    return publishRecord(record);
}

// "--name value" pairs, each of `names` at most once and nothing else; nullopt for anything else.
std::optional<QMap<QString, QString>> options(const QStringList &args, const QStringList &names)
{
    QMap<QString, QString> values;
    for (int i = 0; i < args.size(); i += 2) {
        if (!names.contains(args[i]) || values.contains(args[i]) || i + 1 >= args.size())
            return std::nullopt;
        values.insert(args[i], args[i + 1]);
    }
    return values;
}

int run(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    if (args.isEmpty())
        return maintenance();
    const QString command = args.takeFirst();
    if (command == QLatin1String("-h") || command == QLatin1String("--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == QLatin1String("keygen")) {
        if (args.size() != 2 || args[0].isEmpty() || args[1].isEmpty() || args[0] == args[1])
            return usage();
        return keygen(args[0], args[1]);
    }
    if (command == QLatin1String("show"))
        return args.isEmpty() ? show() : usage();
    if (command == QLatin1String("create")) {
        if (args.size() != 2 || args[0].isEmpty())
            return usage();
        return create(args[0], args[1]);
    }
    if (command == QLatin1String("sign")) {
        const auto values = options(args, {"--key", "--version", "--package"});
        if (!values || values->size() != 3 || values->value("--key").isEmpty() ||
            values->value("--version").trimmed().isEmpty())
            return usage();
        return sign(values->value("--key"), values->value("--version"), values->value("--package"));
    }
    if (command == QLatin1String("publish")) {
        const auto values =
            options(args, {"--key", "--signature", "--version", "--package", "--link", "--notes"});
        // One of --key and --signature, and every other option.
        if (!values || values->size() != 5 || values->contains("--key") == values->contains("--signature") ||
            values->value("--version").trimmed().isEmpty() || values->value("--link").trimmed().isEmpty() ||
            values->value("--key", "k").isEmpty())
            return usage();
        return publish(values->value("--key"), values->value("--signature"), values->value("--version"),
                       values->value("--package"), values->value("--link"), values->value("--notes"));
    }
    return usage();
}

} // namespace

int main(int argc, char *argv[])
{
    // The JSON library reports misuse by exceptions; one that gets this far ends the tool with its message
    // instead of an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "checkupdate: %s\n", e.what());
    }
    return 1;
}
