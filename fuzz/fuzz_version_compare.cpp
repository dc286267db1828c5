// The update gate's version comparison (compare_versions). "newer(a, b)": a program of version a is offered
// version b. Properties: never newer than itself; never both ways; transitive on every triple; and for
// versions of digits only, the numeric order component by component, a missing component counting as 0.
#include "fuzz_support.h"
#include "update_version.h"

#include <optional>

namespace {

bool newer(const QString &local, const QString &remote)
{
    const VersionComparison comparison = compare_versions(local, remote);
    // One line per compared position, the deciding one last.
    FUZZ_CHECK(comparison.order != VersionComparison::SameText ? !comparison.components.isEmpty()
                                                               : comparison.components.isEmpty());
    return comparison.order == VersionComparison::Newer;
}

// Digits-only versions: component by component as numbers (no component over 18 digits), missing as 0.
std::optional<bool> numericallyNewer(const QString &local, const QString &remote)
{
    const QStringList a = local.split(QLatin1Char('.')), b = remote.split(QLatin1Char('.'));
    QList<qulonglong> x, y;
    for (const auto &[parts, into] : {std::pair<const QStringList *, QList<qulonglong> *>{&a, &x}, {&b, &y}})
        for (const QString &p : *parts) {
            // Only plain digits: toULongLong also takes a sign and blanks around the number.
            bool ok = !p.isEmpty() && p.size() <= 18;
            for (const QChar c : p)
                ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            const qulonglong v = ok ? p.toULongLong(&ok) : 0;
            if (!ok)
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

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLogging();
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
