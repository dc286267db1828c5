#pragma once
// Where the MPEG audio of MP3 data begins, judged by the frames themselves rather than by what a tag claims.
//
// Tagging replaces everything that an ID3v2 tag at the start of a song claims to hold, so that claim must be
// checked against the audio first: a size field that overshoots (a bogus 0x0FFFFFFF, a few KiB too many)
// would take real frames with it. A frame counts only when the next ones follow it where its header says,
// so text or pictures that happen to hold a sync pattern are not taken for audio.
#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::mpeg {

struct AudioStart
{
    qint64 tagEnd = 0;  // the end of the ID3v2 tag at the start, 0 when there is none
    qint64 offset = 0;  // the first MPEG audio frame; only zero bytes lie between tagEnd and it
    int id3Version = 0; // the tag's major version (2, 3 or 4), 0 when there is no tag
};

// The audio of `data` (at least three frames) when it is where an ID3v2 tag at its start says (right after
// the tag, after zero padding at most), or at its start when it has no such tag; and only when no run of
// frames begins inside that tag. Nothing, with `why` saying what is wrong, otherwise: no MPEG audio there, or
// a tag whose size cannot be trusted.
std::optional<AudioStart> audioStart(const QByteArray &data, QString *why);

} // namespace platform::mpeg
