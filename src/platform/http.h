#pragma once
// HTTP client of the whole program, on libcurl.
//
// - Certificates are always verified: the system's trust store plus, when the setting SONVIRE_CA_BUNDLE names
//   a PEM file, the authorities in it (that is how the loopback stand-ins are trusted in tests and the demo).
// - Only http and https are fetched, for the first request and for every redirect: an address taken from
//   outside input can never make the program open a local file or speak another protocol.
// - A client object keeps its cookies and connections for its whole life; `httpOnce` uses a fresh one.
// - Transport failures (no connection, TLS refused, time-out, refused scheme) come back as data
//   (`transportOk == false` and `error`), never as exceptions.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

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
    // Bound on each wait for data once the request is out: an answer that sends nothing (head or body) for
    // this many seconds fails, checked about once a second (0: no bound).
    long stallTimeoutSec = 30;
    long totalTimeoutMs = 0; // bound on the whole exchange (0: none)
    // When set, asked about once a second and between pieces, also while connecting or while the server
    // sends nothing; false stops the exchange at once (the answer then has `aborted` set).
    std::function<bool()> keepGoing;
};

// Why an exchange brought no complete answer, in kinds a caller can tell its user about.
enum class HttpFailure {
    None,           // a complete answer came, whatever its status
    BadAddress,     // not an http or https address, or no address at all
    CannotConnect,  // the host was not found, refused the connection, or no secure connection came about
    Certificate,    // the server's certificate was not trusted
    TimedOut,       // a time bound ran out (connect, total or stall)
    ConnectionLost, // the connection broke before the answer was complete
    BadAnswer,      // what the server sent could not be read as an answer (or redirected without end)
    Stopped,        // keepGoing or a callback of stream() asked to stop
};

struct HttpResponse
{
    bool transportOk = false; // false: no complete answer (see error); also when a callback stopped it
    QString error;            // why, for log lines and messages
    bool aborted = false;     // a callback of stream() asked to stop (transportOk is then false)
    bool timedOut = false;    // no answer because a time bound ran out (connect, total or stall)
    HttpFailure failure = HttpFailure::None; // the kind of failure when transportOk is false
    long status = 0;          // status of the final answer
    QString finalUrl;         // the address reached after all redirects
    HttpHeaders headers;      // headers of the final answer, names in lower case
    QByteArray body;          // the whole body (send), empty for stream()

    // The value of a header of the final answer; `lowerName` in lower case.
    std::optional<QByteArray> header(const QByteArray &lowerName) const;
};

class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // One exchange; the whole body is collected in the answer.
    HttpResponse send(const HttpRequest &request);

    // One exchange whose body is delivered as it arrives, in pieces of at most 1024 bytes.
    // `onHead` runs once, with the status and headers of the final answer, before the first piece; return
    // false from it (or from `onPiece`) to stop the transfer (the answer then has `aborted` set).
    HttpResponse stream(const HttpRequest &request, const std::function<bool(const HttpResponse &head)> &onHead,
                        const std::function<bool(const char *data, qsizetype size)> &onPiece);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A request of its own: nothing (cookies, connections) carries over from or to any other request.
HttpResponse httpOnce(const HttpRequest &request);

// Percent-encodes, as UTF-8, only what cannot stand in an address at all; keeps "%", "+", "/", "=", "&"...
QByteArray encodeIllegalUrlChars(const QString &url);

} // namespace platform
