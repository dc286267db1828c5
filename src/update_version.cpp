// The order of version texts: component by component, numbers as numbers.
#include "update_version.h"

namespace {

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
