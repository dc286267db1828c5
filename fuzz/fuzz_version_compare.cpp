// The update gate's version comparison (process_check_update against a loopback configuration service that
// publishes the version under test). "newer(a, b)": a program of version a is offered version b. Properties:
// never newer than itself; never both ways; transitive on every triple; and for versions of digits only,
// the numeric order component by component, a missing component counting as 0.
#include "fuzz_support.h"
#include "loopback.h"
#include "platform/json.h"
#include "update.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdlib>

namespace {

QTimer *closer = nullptr;

bool newer(const QString &local, const QString &remote)
{
    using platform::json::Json;
    const Json products = {{"code", 1},
                           {"data", Json::array({{{"productId", "1"}, {"secret", "s1"}},
                                                 {{"productId", "2"}, {"secret", "s2"}}})}};
    // A signature of the right form: the gate offers only a record that carries one.
    const Json record = {{"version", remote.toStdString()}, {"downloadpath", "https://share.invalid/s/x"},
                         {"information", "notes"}, {"signature", QByteArray(64, 's').toBase64().toStdString()}};
    const Json answer = {{"code", 1}, {"data", {{"productConfig", record.dump()}}}};
    fuzz::Loopback::instance().serve({fuzz::Reply{200, {}, QByteArray::fromStdString(products.dump())},
                                      fuzz::Reply{200, {}, QByteArray::fromStdString(answer.dump())}});
    fuzz::resetLog();
    closer->start(0); // an offered update opens the dialog: dismiss it at once
    process_check_update(local);
    closer->stop();
    FUZZ_CHECK(fuzz::Loopback::instance().received().size() == 2);
    const QString offered = QStringLiteral("Need to update! V") + remote;
    return fuzz::logCounts().all.contains(offered);
}

// Digits-only versions: component by component as numbers (no component over 18 digits), missing as 0.
std::optional<bool> numericallyNewer(const QString &local, const QString &remote)
{
    const QStringList a = local.split(QLatin1Char('.')), b = remote.split(QLatin1Char('.'));
    QList<qulonglong> x, y;
    for (const auto &[parts, into] : {std::pair<const QStringList *, QList<qulonglong> *>{&a, &x}, {&b, &y}})
        for (const QString &p : *parts) {
            bool ok = false;
            const qulonglong v = p.toULongLong(&ok);
            if (!ok || p.size() > 18 || p.startsWith(QLatin1Char('+')))
                return std::nullopt;
            into->append(v);
        }
    for (int i = 0; i < qMax(x.size(), y.size()); ++i) {
        const qulonglong l = x.value(i, 0), r = y.value(i, 0);
        if (l != r)
            return l < r;
    }
    return false;
}

// Bytes to a version: mostly digits and dots, some letters, or (high bit of the first byte) any text.
QString version(fuzz::Input &in, bool raw)
{
    const QByteArray bytes = in.piece(24);
    if (raw)
        return QString::fromUtf8(bytes);
    static const char alphabet[] = "0123456789...ab-";
    QString v;
    for (const char c : bytes)
        v += QLatin1Char(alphabet[uchar(c) % 16]);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::silenceLogging();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("SONVIRE_CONFIG_URL", fuzz::Loopback::instance().url().toUtf8().constData(), 1);
    setenv("SONVIRE_APP_ID", "fuzz-app", 1);
    setenv("SONVIRE_APP_SECRET", "fuzz-secret", 1);
    setenv("SONVIRE_UPDATE_KEY", QByteArray(32, 'k').toBase64().constData(), 1);
    static QApplication app(*argc, *argv);
    closer = new QTimer;
    closer->setSingleShot(true);
    QObject::connect(closer, &QTimer::timeout, closer, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const bool raw = in.byte() & 0x80;
    const QString a = version(in, raw), b = version(in, raw), c = version(in, raw);

    FUZZ_CHECK(!newer(a, a));
    const bool ab = newer(a, b), ba = newer(b, a);
    FUZZ_CHECK(!(ab && ba));
    if (const auto expected = numericallyNewer(a, b))
        FUZZ_CHECK(ab == *expected);
    const bool bc = newer(b, c);
    if (ab && bc)
        FUZZ_CHECK(newer(a, c));
    return 0;
}
