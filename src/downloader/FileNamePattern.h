#pragma once
// The names of the song files: a pattern of tokens and text that gives each row's file name, without its
// extension, relative to the download folder.
//
// Tokens: {title}, {artist}, {index} (the row's place in the result table, from 1, zero-padded to the width
// of the table's size: 0007 for row 7 of a table of 1,000, in its first run and in a retry alike). A "/" or
// "\" puts the file into a folder below the download folder. Each part between separators follows Windows'
// name rules on every system (platform::files::windowsName: no forbidden character, no trailing dot or
// blank, a device name such as "CON" or "nul.txt" made "CON_", "nul_.txt") and is kept within the file
// system's name length (the last part with room for its extension): a part that is too long loses the end of
// its title when it holds the title, else its own end. The default, "{title} - {artist}", is the name the
// program has always given, and the same rules make it.
//
// A pattern is refused as a whole when it names no token, is an absolute path (a leading separator or a
// drive), has an empty part or one of dots only ("..", "."), or names a token that does not exist. A row
// whose values empty a part or make it dots only (a title ".."), gets no name from it; the caller then uses
// the default name for that row.
#include <QString>

struct MusicRow;

namespace file_name_pattern {

inline constexpr char kDefault[] = "{title} - {artist}";

// Why `pattern` cannot be used, in English for the log; empty when it can.
QString problem(const QString &pattern);

// The relative name of `row`, with "/" between its parts and without extension, where `place` is the row's
// place in the table (from 1) and `width` the number of digits {index} is padded to. Empty, with `why` set,
// when the pattern is refused or the row's values give a part no name.
QString stem(const QString &pattern, const MusicRow &row, int place, int width, QString *why = nullptr);

// The number of digits of a table of `rows` rows: the width {index} is padded to.
int indexWidth(int rows);

} // namespace file_name_pattern
