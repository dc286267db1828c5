#pragma once
// The order of two version texts, which the update gate acts on.
#include <QString>
#include <QStringList>

// How a published version stands to the program's. Pure: the gate logs `components` and acts on `order`.
struct VersionComparison
{
    enum Order {
        SameText,       // the two texts are equal: nothing compared
        Newer,          // the published version is newer: offer it
        Older,          // the first differing component of the published version comes first
        SameComponents, // every compared position is equal (1.0 against 1.0.0)
    };
    Order order = SameText;
    // "local:remote" for each position compared, up to the one that decided.
    QStringList components;
};

// Component by component (split at "."), a missing component counting as "0": both all digits, as numbers
// of any length; neither, as texts by character code; a number comes before a text.
VersionComparison compare_versions(const QString &local, const QString &remote);
