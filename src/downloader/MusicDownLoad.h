#pragma once
// The song lookup client: posts one query at a time to the song lookup service and keeps every hit received
// since the last Clear() as song records in five parallel lists of equal length. It also writes song and
// lyrics files for the download worker (SetDownLoadPath, DownLoadMusic, DownLoadLrc).
//
// Values that may be text, false or null are QVariants: a QString, a bool false, or a null QVariant().
//
// Lookups run on the caller's thread and block it; each is bounded by lookup_connect_timeout_ms and
// lookup_timeout_ms. The connection to the service is kept from one lookup to the next (a search and its
// further pages), shared with the client's LookupClient() copies, on whichever thread; no cookie is kept.
// RequestMusicParseEach keeps up to concurrent_lookups lookups in flight at once, for the playlist import,
// each answer bounded at 2 MiB (one song's record), so that together they hold 16 MiB at most. Song and
// lyrics files are written to a temporary file in the download folder and renamed into place at the end
// (platform::files::ReplacingFile): a download that fails or is interrupted leaves no partial file, and an
// earlier file of the same name stays as it was.
#include "platform/http.h"
#include "platform/settings.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include "downloader/SongFileOptions.h"
#include "platform/replacing_file.h"

#include <functional>
#include <memory>
#include <optional>

struct MusicRow;
struct SongFailure;

class MusicDownLoad
{
public:
    MusicDownLoad();

    void SetMusicUrl(const QString &_filter, const QString &_platform, const QString &music_id);
    // (1, "") after appending the page's records; (0, message fit for the user) on any failure.
    QPair<int, QString> RequestMusicParse(const QString &_filter, const QString &_type);
    // Looks up every text of `inputs` as the query input, with `_filter` and `_type` on page music_page, up
    // to concurrent_lookups of them in flight at once over connections kept among them, started in the order
    // of `inputs`. As each lookup ends, on the calling thread and in the order they end, `each(index,
    // answer)` runs while this client's lists hold that lookup's records alone (they are emptied before
    // each); the answer is what RequestMusicParse would have given, its log lines included, but for an answer
    // over 2 MiB, which fails as one that cannot be read. Once the calling QThread is asked to stop, the
    // lookups in flight stop at once, no further one starts and `each` runs no more.
    using EachAnswer = std::function<void(int index, const QPair<int, QString> &answer)>;
    void RequestMusicParseEach(const QString &_filter, const QString &_type, const QStringList &inputs,
                               const EachAnswer &each);
    void Clear();
    // A fresh client with this one's lookup settings (the service address, the lookup bounds, how many at
    // once) and its kept connections, and nothing else: no records, no download folder.
    MusicDownLoad LookupClient() const;
    // A fresh client with this one's settings (the song bounds and largest size among them) for one download
    // worker, which sets its folder: no records, no download folder, and connections of its own, so that it
    // shares nothing with this one.
    MusicDownLoad DownloadClient() const;

    void SetDownLoadPath(const QString &path);
    // A song's temporary file that can be continued later (its answer gave an ETag or Last-Modified), with
    // that value: called once its first byte is on its way to disk.
    using PartialStarted = std::function<void(const QString &temporary, const QByteArray &validator)>;
    // 0 when the song file was written, else -1. Only http and https addresses are fetched. Stops early, as a
    // failure, when interruption has been requested for the calling QThread; a song cut so keeps its
    // temporary file when `partial` was told of it, for a later attempt (see SongTransfer). A row with a
    // partial file asks for the rest only, and for the whole song when the server cannot give the rest. On
    // -1, `failure` (when given) says why.
    int DownLoadMusic(const MusicRow &row, SongFailure *failure = nullptr,
                      const PartialStarted &partial = {});
    // Writes the lyrics file, in `encoding` (UTF-8 without a byte-order mark in the first form), when the row
    // has lyrics. False only when there were lyrics and the file could not be written (then `failure`, when
    // given, says why); callers that do not care may ignore it.
    bool DownLoadLrc(const MusicRow &row, SongFailure *failure = nullptr);
    bool DownLoadLrc(const MusicRow &row, LrcEncoding encoding, SongFailure *failure = nullptr);

    // The path of the song (".mp3") or lyrics (".lrc") file of a row in Download_path, joined to it by one
    // separator whether or not Download_path ends with one. Its name is the row's file_stem when it has one
    // (the worker sets it from the file name pattern), else "<title> - <artist>" cleaned of the characters
    // Windows forbids and kept whole when it fits the file system (255 units); a longer one is cut in the
    // title, keeping " - <artist>" whole where it fits. Both extensions give the same stem.
    QString SongFilePath(const MusicRow &row, const QString &extension) const;

    QString req_url;
    QString music_url; // null until first set
    int music_page = 1;
    QStringList music_title;
    QStringList music_author;
    QVariantList music_lrc;
    QVariantList music_download_url;
    QVariantList music_pic_url;
    QString Download_path; // null until first set

    // Bounds of one lookup: it blocks the window while it waits.
    long lookup_connect_timeout_ms = 15000;
    long lookup_timeout_ms = 30000;
    // Lookups in flight at once in RequestMusicParseEach, 1 to 8 (config.ini's concurrent_lookups).
    int concurrent_lookups = 4;
    // A song whose answer head takes longer than this, or whose answer brings fewer than 1,024 bytes in any
    // 30 seconds, fails, so that a server that stalls or trickles never keeps the download lock for ever.
    long song_head_timeout_ms = platform::kHeadTimeoutMs;
    platform::HttpRate song_least_rate = platform::kLeastRate;
    // A song larger than this fails (announced or as it arrives), so that an endless answer cannot fill the
    // disk; the program's setting SONVIRE_MAX_SONG_BYTES.
    qint64 max_song_bytes = platform::settings::maxSongBytes();

private:
    // (1, "") or (0, message) for the answer to a lookup, the records appended, the log lines written.
    QPair<int, QString> TakeAnswer(const platform::HttpResponse &resp);

    struct Connections;
    std::shared_ptr<Connections> connections_;
};

// One song download in steps, for a loop that runs several at once (platform::HttpTransfers): DownLoadMusic
// is request(), then the exchange through onHead and onPiece, then finish(). The song goes to a temporary
// file beside its target, renamed into place by finish() when the answer came whole; the folders below the
// download folder that the row's name asks for are made when the answer starts.
//
// Continuing a cut song: a row with a partial file (MusicRow::partial_file, partial_validator) asks for the
// bytes after those it holds, "Range: bytes=N-" bound by "If-Range: <validator>". A 206 that starts at N and
// runs to the end of the song of a stated length, with the same validator, is appended to it (and the song
// fetched whole when that rest ends short of or beyond the length); a 200 (the server has no ranges,
// or the song changed) is written from its first byte into a new file, the old one removed; a 416 or a 206
// of another range leaves restart() true: the caller then fetches the song whole with a new transfer of the
// row without its validator (which removes the old file). A song whose answer gave a strong ETag or a
// Last-Modified can be continued: `partial` is told its temporary file once it is open, and a transfer
// stopped by the thread's interruption keeps that file. Every other failure removes it, and the row's partial
// file with it.
class SongTransfer
{
public:
    SongTransfer(const MusicDownLoad &client, const MusicRow &row,
                 MusicDownLoad::PartialStarted partial = {});
    SongTransfer(const SongTransfer &) = delete;
    SongTransfer &operator=(const SongTransfer &) = delete;

    // The exchange to make; nothing when the row cannot be fetched at all (finish(nullptr) then says why).
    const std::optional<platform::HttpRequest> &request() const { return request_; }
    bool onHead(const platform::HttpResponse &head);
    bool onPiece(const char *data, qsizetype size);
    // 0 when the song file is in place, else -1 with `failure` (when given) saying why. `response` is the
    // answer to request(), or null when there was none to make.
    int finish(const platform::HttpResponse *response, SongFailure *failure);
    // After finish(): the server could not give the rest of the partial file; fetch the song whole.
    bool restart() const { return restart_; }

private:
    bool begin();
    bool resume(const platform::HttpResponse &head);

    const MusicDownLoad &client_;
    const QString name_; // "<title> - <artist>", for the debug lines
    std::optional<platform::HttpRequest> request_;
    int early_kind_ = 0; // SongFailure::Kind when there is no request
    QString early_detail_;
    platform::files::ReplacingFile file_;
    bool started_ = false; // status 200 seen and the file opened
    bool file_failed_ = false;
    bool folder_failed_ = false; // the file could not be created: its folder is missing or not writable
    bool refused_ = false;       // the server answered with a status other than 200
    bool too_large_ = false;     // the song passed client_.max_song_bytes
    qint64 written_ = 0;
    MusicDownLoad::PartialStarted partial_;
    QString old_partial_;     // the row's partial file, removed when the song starts anew
    QByteArray validator_;    // of the answer being written: that of the partial file, or of a fresh 200
    qint64 resume_at_ = -1;   // the partial file's length when the request asks for the rest, else -1
    qint64 song_length_ = -1; // the whole song's, as the Content-Range of the rest being appended says
    bool restart_ = false;
};
