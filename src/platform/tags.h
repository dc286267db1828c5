#pragma once
// ID3v2 tags of MP3 data, through TagLib; nothing else in the program includes TagLib's headers.
//
// The tag is written into a copy of the song in memory, never into a file: the caller decides how the
// result reaches the disk (the song tagger writes it beside the song and renames it into place), so a
// failure here can never damage a saved song, and no path ever passes through TagLib's own file names.
#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::tags {

struct Id3Tags
{
    QString title;
    QString artist;
    QString lyrics;       // unsynchronised lyrics (USLT); none when empty
    QByteArray cover;     // the front cover (APIC); none when empty
    QByteArray coverMime; // "image/jpeg" or "image/png"
};

// `song` with an ID3v2 tag that carries `tags` (texts in UTF-16, which players and car units of every age
// read): ID3v2.4 when the song's own tag is one, so that all of its frames stay, else ID3v2.3. Frames of an
// existing ID3v2 tag other than these stay; title, artist and lyrics replace the ones there, and the cover
// replaces an earlier front cover only when there is one. An ID3v1 or APE tag stays as it is, and so does
// every byte after the existing tag. Nothing, with `error` set, when the song's audio is not where its tag
// says (see mpeg::audioStart), when TagLib finds no MPEG audio, when the tag cannot be written, or when the
// tag written would hold fewer of the song's own frames (those not replaced) than its tag holds, counted by
// the format itself: TagLib drops frames of some tags it misreads (an ID3v2.4 footer, an invalid frame id).
// `song` is taken by value so that a caller can move it in and not hold it twice.
std::optional<QByteArray> withId3v2(QByteArray song, const Id3Tags &tags, QString *error);

} // namespace platform::tags
