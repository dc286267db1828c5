#pragma once
// A drop-down list's bottom room. The dialog font's Chinese glyphs sit low in their line (its ascent holds
// the line gap), so in a list whose rows centre their line the last item's ink comes nearer the list's bottom
// edge than the first item's to its top edge: one or two pixels, which a Windows user sees as a list cut
// short. The list is made that much taller as it opens, its rows staying where the style puts them.
#include <QString>

class QComboBox;

namespace list_room {

// Keeps `combo`'s list taller by the room its items' glyphs lack at its bottom, each time it opens; `combo`
// owns what this installs.
void keep(QComboBox *combo);

// The pixels (at least 0) by which the ink of `text` in `combo`'s list font lies nearer the bottom of its
// centred line than the top.
int lowInk(const QComboBox *combo, const QString &text);

} // namespace list_room
