#pragma once
// The tag step of a download: after a song file is saved, its ID3v2 tag gets the row's title, artist and
// lyrics, and the cover fetched from the record's "pic" address.
//
// The saved song is never at risk: the tagged copy is made in memory, written beside the song and renamed
// over it in one step. Whatever fails (the cover, the song not being MP3 data, the write), the song stays as
// it was saved, and a WARNING says why. A cover that cannot be fetched only leaves the tag without a cover.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

struct MusicRow;

// Bounds of a cover fetch: covers are small, so a slow or huge answer is not waited for.
struct CoverLimits
{
    qint64 max_bytes = qint64(5) * 1024 * 1024;
    qint64 max_pixels = qint64(5000) * 5000; // decoded whole to be judged, so its memory is bounded too
    long connect_timeout_ms = 10000;
    long stall_timeout_sec = 10;
    long total_timeout_ms = 30000;
};

struct CoverImage
{
    QByteArray bytes;
    QByteArray mime; // "image/jpeg" or "image/png", told by decoding the bytes
};

// The picture at `pic` (an http or https address), or nothing with `error` saying why: refused by the server,
// a transport failure or time-out, too big, or not a picture that decodes as JPEG or PNG. A `pic` that is not
// text or is empty gives nothing and an empty `error`: the record has no cover. `stopped` is asked while the
// fetch waits (by default: whether the calling thread was asked to stop).
using StopAsked = std::function<bool()>;
std::optional<CoverImage> FetchCover(const QVariant &pic, QString *error, const CoverLimits &limits = {},
                                     const StopAsked &stopped = {});

// The check of a fetched cover: "image/jpeg" or "image/png" when `bytes` decode as such a picture of at most
// `maxPixels`, empty otherwise with `why` saying what is wrong. Bounded in work, not only in bytes and
// pixels: a JPEG of more scans than an encoder writes is refused before it is decoded, and a JPEG is decoded
// at an eighth of its size (its data is read whole all the same). `stopped` (by default: whether the calling
// thread was asked to stop) is asked as the decoder reads; once it says so, the check ends with "stopped".
QByteArray JudgeCover(const QByteArray &bytes, qint64 maxPixels, QString *why, const StopAsked &stopped = {});

// Tags the saved song `path` of `row`. False, with `error` set, when the song was left untagged. A cover
// that could not be fetched is reported through `coverError` (the song is tagged without it).
bool TagSongFile(const QString &path, const MusicRow &row, QString *error, QString *coverError,
                 const CoverLimits &limits = {}, const StopAsked &stopped = {});

// The tag step as the worker runs it: TagSongFile with every problem logged as a WARNING.
// `stopped` as for FetchCover: a tag step on a thread of its own is told the worker's stop through it.
void TagSavedSong(const QString &path, const MusicRow &row, const StopAsked &stopped = {});
