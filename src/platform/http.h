#pragma once
// HTTP client of the whole program, on libcurl.
//
// - Certificates are always verified: the system's trust store plus, when the setting SONVIRE_CA_BUNDLE names
//   a PEM file, the authorities in it (that is how the loopback stand-ins are trusted in tests and the demo).
// - Only http and https are fetched, for the first request and for every redirect: an address taken from
//   outside input can never make the program open a local file or speak another protocol.
// - HTTP/1.1 only, and on the wire exactly the headers a request gives, plus Host and, when a body goes out,
//   Content-Length: none of curl's own (Accept, Expect, a default Content-Type...).
// - Redirects (at most 30) are followed as browsers follow them: a 303, and a 301 or 302 after a POST, go on
//   as a GET without the body and its headers (Content-Type...); Authorization and Cookie headers that a
//   request gives stay with its origin.
// - A client object keeps its cookies (unless made without a cookie store) and connections for its whole
//   life; `httpOnce` uses a fresh one.
// - Every wait is bounded (HttpRequest's bounds): connecting, the whole head of each answer, and the least
//   amount of data an answer must bring in any window of time. An answer collected in memory (send) has a
//   size cap.
// - Transport failures (no connection, TLS refused, time-out, refused scheme, an answer over the cap) come
//   back as data (`transportOk == false` and `error`), never as exceptions.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The least an answer must bring: at least `bytes` bytes (head and body counted) in every `windowMs`
// milliseconds, from the moment its request is out until its body has ended. `bytes` 1 makes it a bound on
// each wait for data; `bytes` 0 turns it off.
struct HttpRate
{
    qint64 bytes = 0;
    long windowMs = 0;
};

// The program's bounds, which every request starts with.
constexpr long kHeadTimeoutMs = 30000;             // the whole head of an answer
constexpr HttpRate kLeastRate{1024, 30000};        // fewer than 1,024 bytes in any 30 seconds fails
constexpr qint64 kMaxBodyBytes = qint64(64) << 20; // an answer read into memory: 64 MiB at most
// The body of a redirect that is followed is dropped, and read no further than this: a larger one fails the
// exchange (BadAnswer, `tooLarge`), in send() and stream() alike.
constexpr qint64 kMaxRedirectBodyBytes = qint64(64) << 10;
// While an exchange waits for the network, keepGoing is asked at least this often.
constexpr long kWaitPassMs = 100;

struct HttpRequest
{
    QByteArray method = "GET";
    // The address as text. Characters that cannot stand in an address at all (blanks, controls, non-ASCII,
    // and " < > \ ^ ` { | }) are percent-encoded as UTF-8 before sending; everything else, "%" included,
    // goes out unchanged. See encodeIllegalUrlChars.
    QString url;
    HttpHeaders headers; // sent as given, in this order
    QByteArray body;     // sent when non-empty, or always for POST
    bool followRedirects = true;
    long connectTimeoutMs = 15000; // bound on setting up the connection (TCP + TLS)
    // Bound on the head of each answer of the chain, from its request being out to the head's last line
    // (0: none).
    long headTimeoutMs = kHeadTimeoutMs;
    HttpRate leastRate = kLeastRate; // see HttpRate
    // Bound on each wait for data, which holds beside the least rate: no byte for this long fails (0: none).
    long dataWaitMs = 0;
    long totalTimeoutMs = 0; // bound on the whole exchange (0: none)
    // The largest body send() collects: a larger one, or one whose Content-Length announces more, fails at
    // once (`tooLarge`), nothing more of it read. stream() leaves the size to its caller. 0: no cap.
    qint64 maxBodyBytes = kMaxBodyBytes;
    // When set, asked at least every kWaitPassMs while the exchange runs (also while connecting or while the
    // server sends nothing) and whenever data has come; false stops the exchange at once (the answer then
    // has `aborted` set). It runs outside the HTTP library's callbacks, so it may process GUI events.
    std::function<bool()> keepGoing;
};

// Why an exchange brought no complete answer, in kinds a caller can tell its user about.
enum class HttpFailure {
    None,           // a complete answer came, whatever its status
    BadAddress,     // not an http or https address, or no address at all
    CannotConnect,  // the host was not found, refused the connection, or no secure connection came about
    Certificate,    // the server's certificate was not trusted
    TimedOut,       // a bound ran out (connect, head, least rate or total)
    ConnectionLost, // the connection broke before the answer was complete
    BadAnswer,      // what the server sent could not be read as an answer (redirected without end, or
                    // larger than the cap of send())
    Stopped,        // keepGoing or a callback of stream() asked to stop
};

// Why a server's certificate was not trusted (HttpFailure::Certificate).
enum class CertificateProblem {
    None,
    UnknownIssuer, // signed by an authority the system does not trust (or the chain is incomplete)
    SelfSigned,    // signed by itself
    Expired,
    NotYetValid,
    WrongName, // made out for another host name or address
    Revoked,
    Other, // damaged, wrong purpose, bad signature...
};

struct HttpResponse
{
    bool transportOk = false; // false: no complete answer (see error); also when a callback stopped it
    QString error;            // why, for log lines and messages
    bool aborted = false;     // a callback of stream() asked to stop (transportOk is then false)
    bool timedOut = false;    // no answer because a bound ran out (connect, head, least rate or total)
    bool tooLarge = false;    // send(): the body passed maxBodyBytes; either: a redirect's body passed 64 KiB
    HttpFailure failure = HttpFailure::None; // the kind of failure when transportOk is false
    CertificateProblem certificate = CertificateProblem::None; // why, when failure is Certificate
    long status = 0;                                           // status of the final answer
    QString finalUrl;                                          // the address reached after all redirects
    HttpHeaders headers; // headers of the final answer, names in lower case
    QByteArray body;     // the whole body (send), empty for stream()

    // The value of a header of the final answer; `lowerName` in lower case.
    std::optional<QByteArray> header(const QByteArray &lowerName) const;
};

class HttpClient
{
public:
    enum class Cookies {
        Kept, // cookies that answers set go back with later requests of this client
        None, // no cookie store: a request carries only the headers it gives
    };

    explicit HttpClient(Cookies cookies = Cookies::Kept);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // One exchange; the whole body is collected in the answer.
    HttpResponse send(const HttpRequest &request);

    // One exchange whose body is delivered as it arrives, in pieces of at most 1024 bytes.
    // `onHead` runs once, with the status and headers of the final answer, as soon as that head is complete
    // (before any byte of the body has come); return
    // false from it (or from `onPiece`) to stop the transfer (the answer then has `aborted` set).
    HttpResponse stream(const HttpRequest &request,
                        const std::function<bool(const HttpResponse &head)> &onHead,
                        const std::function<bool(const char *data, qsizetype size)> &onPiece);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Several exchanges at once, driven by one loop on the calling thread. Each exchange behaves as
// HttpClient::stream or HttpClient::send on a client of its own (its own cookie store, or none with
// Cookies::None; the same bounds; keepGoing asked for it alone), while connections to the same server are
// kept and reused among them. At most `maxConnections` connections are open at once; an exchange started
// beyond that waits for one to come free.
class HttpTransfers
{
public:
    using Done = std::function<void(const HttpResponse &response)>;

    explicit HttpTransfers(int maxConnections, HttpClient::Cookies cookies = HttpClient::Cookies::Kept);
    ~HttpTransfers(); // exchanges still running are dropped, without their onDone
    HttpTransfers(const HttpTransfers &) = delete;
    HttpTransfers &operator=(const HttpTransfers &) = delete;

    // Adds an exchange; it moves while run() runs. Its callbacks, onDone included, run inside run(), on its
    // thread; `onDone` gets the answer (as stream() returns it) once the exchange has ended, and may start
    // further exchanges.
    void start(const HttpRequest &request, std::function<bool(const HttpResponse &head)> onHead,
               std::function<bool(const char *data, qsizetype size)> onPiece, Done onDone);
    // Adds an exchange whose whole body is collected in the answer, as HttpClient::send collects it.
    void send(const HttpRequest &request, Done onDone);
    // Exchanges started and not yet ended.
    int running() const;
    // Drives every exchange until none is left, those started meanwhile included.
    void run();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Why a certificate was not trusted, as a user reads it ("证书已过期，请检查电脑的日期和时间").
QString certificateReason(CertificateProblem problem);
// The message that names a service whose certificate was not trusted, and why:
// "<service>的证书无法验证：...".
QString certificateMessage(const QString &service, const HttpResponse &response);

// A request of its own: nothing (cookies, connections) carries over from or to any other request.
HttpResponse httpOnce(const HttpRequest &request);

// Percent-encodes, as UTF-8, only what cannot stand in an address at all; keeps "%", "+", "/", "=", "&"...
QByteArray encodeIllegalUrlChars(const QString &url);

} // namespace platform
