#pragma once
// Loopback stand-ins of the outside services, for the tests, the benchmarks and the demo.
//
// How the pieces fit:
// - A test certificate authority is made once per process (caFile()); trustTestCa() hands it to the code
//   under test through SONVIRE_CA_BUNDLE, the only way that code trusts it. A second authority, never
//   trusted, signs the certificate of Transport::HttpsUntrusted servers.
// - Server listens on 127.0.0.1 (port picked by the system). Its front end terminates TLS itself and records
//   every request byte for byte as it went over the wire (header order included); the requests are then
//   answered by a cpp-httplib server behind it, through the routes the test registers. Handlers run on the
//   server's worker threads.
// - The fault helpers (reply, redirect, cutBody, slowBody, stalledBody) shape an answer inside a handler.
// - LookupService speaks the song lookup protocol (form POST, JSON answer) on a Server; the song file helpers
//   (serveBytes, serveRedirectChain...) publish song files on one; installDemo() puts the demo catalogue, its
//   lyrics and its songs on one server.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace standin {

using Json = nlohmann::ordered_json;
using Handler = std::function<void(const httplib::Request &request, httplib::Response &response)>;

// ---- Test certificate authority -------------------------------------------------------------------------

// PEM file of the trusted test authority (made on first use, in a fresh temporary folder of this process).
QString caFile();
// PEM file of the second authority, which nothing trusts.
QString untrustedCaFile();
// Sets SONVIRE_CA_BUNDLE to caFile() for this process and the child processes it starts.
void trustTestCa();
// Copies the trusted authority's PEM to `path`; false when it cannot be written.
bool writeCaFile(const QString &path);

// An https address on 127.0.0.1 where nothing listens (a connection is refused at once).
QString refusedUrl();

// ---- Server ----------------------------------------------------------------------------------------------

// One request as the server received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray version;                           // the protocol of the request line, e.g. "HTTP/1.1"
    QByteArray target;                            // the request target as sent: path and query
    QByteArray path;                              // the path part of target, as sent (not decoded)
    QByteArray query;                             // the part after "?", as sent; empty when none
    QList<QPair<QString, QString>> params;        // query parameters, decoded ("+" as blank), in order
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed, in order sent
    QByteArray body;                              // decoded from chunks when sent chunked
    int connection = 0;                           // number of the connection it came on, from 1
    // The protocols the client offered in its TLS handshake (ALPN), in its order; empty when it offered none
    // or spoke plain HTTP. The server always takes "http/1.1" when it is offered, and nothing else.
    QList<QByteArray> alpn;

    std::optional<QByteArray> header(const QByteArray &lowerName) const;
    QStringList headerNames() const;
    std::optional<QString> param(const QString &name) const;
    // The body read as form fields (application/x-www-form-urlencoded), decoded, in order.
    QList<QPair<QString, QString>> form() const;
    std::optional<QString> formField(const QString &name) const;
};

class Server
{
public:
    enum class Transport {
        Https,           // certificate of the trusted test authority
        HttpsUntrusted,  // certificate of the untrusted authority
        HttpsExpired,    // the trusted authority's, expired
        HttpsWrongName,  // the trusted authority's, for another host
        HttpsSelfSigned, // signed by the server's own key
        Http,            // plain HTTP
    };

    explicit Server(Transport transport = Transport::Https);
    // Stops at once: wakes slow and stalled bodies, closes every connection, joins every thread.
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    quint16 port() const;
    QString baseUrl() const;                    // "https://127.0.0.1:PORT" (or http://)
    QString url(const std::string &path) const; // baseUrl() + path; path starts with "/"

    // Routes: `pattern` is a regular expression that must match the whole path (std::regex, ECMAScript);
    // handlers see its groups in request.matches. Routes may be added at any time, from any thread; when
    // several match, the one added last wins. No match: 404 with an empty body.
    void get(const std::string &pattern, Handler handler);
    void post(const std::string &pattern, Handler handler);
    void any(const std::string &pattern, Handler handler); // GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS
    void route(const std::string &method, const std::string &pattern, Handler handler);

    // The requests received so far, in order of arrival (thread-safe).
    QList<RecordedRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Waits until at least `n` requests are recorded; processes Qt events meanwhile when called on the
    // application's thread. False when the time ran out.
    bool waitForRequests(int n, int timeoutMs = 20000) const;

    // Number of connections accepted so far.
    int connectionCount() const;
    // The most connections that were open at once (accepted and not yet closed by either side), since the
    // server started or since resetPeakConnections(), which starts again from those open now.
    int peakConnections() const;
    void resetPeakConnections();
    // Connections accepted and not yet closed by either side.
    int openConnections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// ---- Fault helpers, for use inside handlers --------------------------------------------------------------

// Any status with any body.
void reply(httplib::Response &response, int status, const std::string &body,
           const std::string &contentType = "text/plain; charset=utf-8");
// A redirect (301, 302, 303, 307, 308) to `location`; a chain is made of several routes.
void redirect(httplib::Response &response, int status, const std::string &location);
// Announces body.size() bytes in Content-Length, sends the first `sentBytes` of them, then closes the
// connection.
void cutBody(httplib::Response &response, std::string body, size_t sentBytes, int status = 200,
             const std::string &contentType = "application/octet-stream");
// Sends `body` in pieces of `pieceBytes`, one every `intervalMs`.
void slowBody(httplib::Response &response, std::string body, size_t pieceBytes, int intervalMs,
              int status = 200, const std::string &contentType = "application/octet-stream");
// Sends `body` at `bytesPerSecond`, in pieces of a sixty-fourth of that, as a server that gives each
// connection a fixed rate.
void pacedBody(httplib::Response &response, std::string body, qint64 bytesPerSecond, int status = 200,
               const std::string &contentType = "audio/mpeg");
// Sends the first `sentBytes` of `body`, then nothing for `stallSec` seconds, then the rest. The wait ends
// early (and the connection is closed) when the server is destroyed.
void stalledBody(httplib::Response &response, std::string body, size_t sentBytes, int stallSec,
                 int status = 200, const std::string &contentType = "application/octet-stream");

// A body without end, sent as fast as the connection takes it, in chunks without a Content-Length (or with
// one that announces `announced` bytes, when it is not 0); it ends only when the client goes or the server
// stops. With status 302 it also sends a Location to `location`.
void endlessBody(httplib::Response &response, int status, std::uint64_t announced = 0,
                 const std::string &location = std::string());

// ---- Song files ------------------------------------------------------------------------------------------

// A route pattern that matches exactly `path` (regular-expression characters escaped).
std::string literalPattern(const std::string &path);

// Each publishes one path on `server` and returns its absolute address.

QString serveBytes(Server &server, const std::string &path, const QByteArray &body, int status = 200,
                   const std::string &contentType = "audio/mpeg");
QString serveNotFound(Server &server, const std::string &path);
// `path` redirects to path + "/1", which redirects to path + "/2" ... `hops` redirects in all, the last one
// to `finalUrl`.
QString serveRedirectChain(Server &server, const std::string &path, int hops, const QString &finalUrl,
                           int status = 302);
QString serveCutBody(Server &server, const std::string &path, const QByteArray &body, size_t sentBytes);
QString serveStalledBody(Server &server, const std::string &path, const QByteArray &body, size_t sentBytes,
                         int stallSec);

// A song served as a server of files serves it: "Accept-Ranges: bytes", its validators, and a 206 of the rest
// to "Range: bytes=N-" when the request's If-Range (if any) names its ETag or Last-Modified, else the whole
// song. What it serves can change between requests (a new version of the song, another way of answering), and
// it counts the song's bytes it has sent. Thread-safe.
class RangedSong
{
public:
    enum class Ranges {
        Served,        // as above
        Ignored,       // a server without ranges: the whole song (200) to every request, no Accept-Ranges
        Unsatisfiable, // 416 to every request for a range
    };

    RangedSong(Server &server, const std::string &path, const QByteArray &body);
    QString url() const { return url_; }

    // ETag (quoted, e.g. "\"v1\"") and Last-Modified, each sent when not empty.
    void setValidators(const std::string &etag, const std::string &lastModified);
    void setBody(const QByteArray &body);
    void setRanges(Ranges ranges);
    // A whole answer sends its first `bytes` and then nothing more until the server stops (0: all of it).
    void setStallAfter(qint64 bytes);

    // The song's bytes sent so far, in all answers.
    qint64 bytesSent() const;
    // The Range and If-Range of each request, in order ("" where it sent none).
    QList<QPair<QByteArray, QByteArray>> rangeRequests() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    QString url_;
};

// Valid MPEG-1 Layer III data: an ID3v2.4 tag with title and artist, then `frames` silent frames
// (128 kbit/s, 44.1 kHz, mono; 39 frames are about one second).
QByteArray silentMp3(int frames, const QString &title = {}, const QString &artist = {});
// A progressive JPEG of width x height grey pixels, valid to the letter: one DC scan, then `acScans` scans of
// coefficients 1 to 63, each of nothing but end-of-band runs, which a decoder takes without a warning, yet
// each costs it a pass over every block. 100,000 of them at 5000 x 5000 fit in 5 MiB. With `refinements`, the
// first AC scan leaves the last bit out and the others refine it, again and again: each costs the decoder
// more (a look at every coefficient of every block), and it warns of the repeats.
QByteArray manyScanJpeg(int width, int height, int acScans, bool refinements = false);
// A grey 8-bit PNG of width x height pixels, valid to the letter, with `textChunks` zTXt chunks before its
// image data, each holding `textBytes` zero bytes compressed (a few kilobytes inflate to megabytes), and its
// image data followed by `extraImageBytes` zero bytes more than the picture holds, in the same stream.
QByteArray greyPng(int width, int height, int textChunks = 0, int textBytes = 0, qint64 extraImageBytes = 0);

// ---- Song lookup service ---------------------------------------------------------------------------------

// The form fields of one lookup, as received.
struct LookupQuery
{
    QString input;
    QString filter;
    QString type;
    QString page;
};

struct LookupAnswer
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
};

// One song of a catalogue. `url` and `pic` that are texts beginning with "/" are paths on the server the
// answer is built for, and are made absolute with its base address.
// The default constructor is noexcept and reaches nlohmann's null constructor, whose value switch keeps a
// throw in a branch that null never takes.
struct CatalogueSong // NOLINT(bugprone-exception-escape)
{
    QString id;      // found by filter "id"
    QString pageUrl; // found by filter "url" with type "_"
    QString title;
    QString author;
    Json lrc; // text, false or null
    Json url; // text or null
    Json pic; // as answered
};

struct Catalogue
{
    QList<CatalogueSong> songs;
    int pageSize = 10;
    // Filter "name": the songs whose title or author contains the (trimmed) input, in catalogue order,
    // pageSize per page; a page past the end answers code 200 with no hits. Filter "id": the song of that id.
    // Filter "url" (type "_"): the song of that page address. Anything else answers a failure with a Chinese
    // error.
    LookupAnswer answer(const LookupQuery &query, const QString &baseUrl) const;
};

// JSON answer bodies of the lookup protocol.
std::string lookupSuccessBody(const Json &hits);
std::string lookupFailureBody(int code, const QString &error);
Json lookupHit(const QString &title, const QString &author, const Json &lrc, const Json &url,
               const Json &pic = nullptr);

// The song lookup service on `server` at `path` (its root by default): form POSTs are answered first from
// the queue of scripted answers, in order, then from the catalogue (empty by default: every query fails).
// The service and the server may be destroyed in either order; once the service is gone its route answers
// 503.
class LookupService
{
public:
    explicit LookupService(Server &server, const std::string &path = "/");
    ~LookupService();
    LookupService(const LookupService &) = delete;
    LookupService &operator=(const LookupService &) = delete;

    QString url() const; // the lookup address, e.g. "https://127.0.0.1:PORT/"
    Server &server() const;

    void queueAnswer(int status, std::string body);
    void queueAnswer(const LookupAnswer &answer);
    // Every lookup of this query input is answered so (after the queue, before the catalogue).
    void answerInput(const QString &input, int status, std::string body);
    void setCatalogue(Catalogue catalogue);
    // The `query`-th lookup from now on (1 the next one) sends its head at once and its body only after
    // `seconds`, or when the server is destroyed. stallQueries: that one and every later one.
    void stallQuery(int query, int seconds);
    void stallQueries(int query, int seconds);
    // The next `count` lookups are answered only once all `count` have arrived (so that many are in flight
    // at once), or after 20 seconds, whichever comes first.
    void holdNext(int count);
    // Every answer waits `ms` milliseconds before it is sent, as a service far away would.
    void setLatency(int ms);
    // The most lookups that were being answered at once, since the service started.
    int peakInFlight() const;

    QList<LookupQuery> queries() const; // every lookup received, in order
    int pendingAnswers() const;

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

// ---- Demo catalogue --------------------------------------------------------------------------------------

// Name queries that find songs: "月光" (26 songs: pages of 10, 10 and 6) and "林小雨" (her songs).
// Ids "100001" to "100026"; page addresses "https://music.example.com/song/<id>" (never fetched).
// Songs live at "/demo/songs/<id>.mp3" on the lookup's own server. Special ones: 100013 answers 404; 100009
// and 100020 have no address (null); 100003, 100012 and 100023 have lyrics false, 100006 and 100016 null;
// 100002, 100008 and 100021 have double quotes in the title; 100022 has a colon in it.
Catalogue demoCatalogue();
// The demo catalogue on `lookup`, and its songs (silentMp3 data) and lyrics on the lookup's server.
// With `songPieceIntervalMs` above 0 the songs trickle in pieces of 2 KiB, one every that many ms, so that a
// download in the demo takes a moment, as it does from a real server.
void installDemo(LookupService &lookup, int songPieceIntervalMs = 0);

} // namespace standin
