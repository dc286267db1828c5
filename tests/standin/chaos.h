#pragma once
// Faults beside those of standin.h:
// - a body sent with chunked transfer coding (no Content-Length), whole or cut before its last chunk, so that
//   only the missing end chunk tells the client the body is incomplete;
// - RawServer, which writes its answers byte by byte as a script says, for faults that the HTTP library
//   behind Server cannot make (a head that trickles in and never ends).
#include <QString>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>

namespace standin {

// Sends the first `sentBytes` of `body` in chunks. When that is all of it, the end chunk follows; otherwise
// the connection closes without it.
void chunkedBody(httplib::Response &response, std::string body, size_t sentBytes, int status = 200,
                 const std::string &contentType = "application/octet-stream");

// HTTPS on 127.0.0.1 with the trusted test authority's certificate. Each connection reads one request head
// (and the body its Content-Length announces), then runs the script, and closes when the script returns,
// without saying so in any header: a server that drops a connection the client means to keep. Destroying the
// server wakes every pause, ends every send and joins every connection.
class RawServer
{
public:
    struct Connection
    {
        int number = 0;          // from 1, in order of arrival
        std::string requestHead; // the request line and headers as received, without the blank line
        std::string requestBody; // as much of the body as its Content-Length announces (none without one)
        // Writes bytes to the client; false once the client is gone or the server stops.
        std::function<bool(const std::string &bytes)> send;
        // Waits `ms`; false when the server began to stop meanwhile.
        std::function<bool(int ms)> pause;
    };
    using Script = std::function<void(Connection &connection)>;

    explicit RawServer(Script script);
    ~RawServer();
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    QString url(const std::string &path) const; // "https://127.0.0.1:PORT" + path
    int connectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace standin
