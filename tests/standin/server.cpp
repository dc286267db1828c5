// The loopback server. A front end of our own accepts the connections on the public port, terminates TLS and
// relays the bytes to a cpp-httplib server on a second, private loopback port. The front end sees every
// request exactly as it went over the wire, which is how requests are recorded with their header order;
// cpp-httplib does the routing and the answers. A fault in an answer (a body cut short, a stall) reaches the
// client unchanged, since the front end only forwards bytes and closes when the back end closes.
#include "certs.h"
#include "sockets.h"
#include "standin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <regex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace standin {

// ---- Recorded requests -----------------------------------------------------------------------------------

namespace {

QString decodeFormPart(QByteArray part)
{
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

QList<QPair<QString, QString>> decodeForm(const QByteArray &text)
{
    QList<QPair<QString, QString>> fields;
    if (text.isEmpty())
        return fields;
    for (const QByteArray &pair : text.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq < 0)
            fields.append({decodeFormPart(pair), QString()});
        else
            fields.append({decodeFormPart(pair.left(eq)), decodeFormPart(pair.mid(eq + 1))});
    }
    return fields;
}

std::optional<QString> find(const QList<QPair<QString, QString>> &fields, const QString &name)
{
    for (const auto &field : fields)
        if (field.first == name)
            return field.second;
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> RecordedRequest::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return std::nullopt;
}

QStringList RecordedRequest::headerNames() const
{
    QStringList names;
    for (const auto &h : headers)
        names.append(QString::fromLatin1(h.first));
    return names;
}

std::optional<QString> RecordedRequest::param(const QString &name) const
{
    return find(params, name);
}

QList<QPair<QString, QString>> RecordedRequest::form() const
{
    return decodeForm(body);
}

std::optional<QString> RecordedRequest::formField(const QString &name) const
{
    return find(form(), name);
}

// ---- Stopping ------------------------------------------------------------------------------------------

namespace {

// Lets slow and stalled bodies sleep, and wakes them when their server is destroyed.
struct StopState
{
    std::mutex mutex;
    std::condition_variable cv;
    bool stopping = false;

    // Sleeps `ms`; false when the server began to stop meanwhile.
    bool sleepFor(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        cv.notify_all();
    }
};

// The stop state of the server whose handler runs on this thread, so that the fault helpers need no server
// argument. A content provider runs on the same worker thread right after its handler. A plain pointer (to
// the server's own shared one): thread_local storage of a type with a destructor is freed before that
// destructor runs under mingw-w64, whose thread_local storage is emulated.
thread_local const std::shared_ptr<StopState> *currentStop = nullptr;

std::shared_ptr<StopState> stopForHandler()
{
    if (currentStop)
        return *currentStop;
    static auto never = std::make_shared<StopState>();
    return never;
}

// ---- Request parser (front end) -------------------------------------------------------------------------

// Follows the client's byte stream and cuts it into requests; only for the record, the bytes themselves are
// forwarded unchanged whatever it makes of them.
class RequestParser
{
public:
    explicit RequestParser(std::function<void(RecordedRequest)> done) : done_(std::move(done)) {}

    void feed(const char *data, size_t size)
    {
        buffer_.append(data, size);
        while (step()) {
        }
    }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailers };

    bool step()
    {
        switch (state_) {
        case State::Head: {
            const auto end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos)
                return false;
            parseHead(buffer_.substr(0, end));
            buffer_.erase(0, end + 4);
            if (chunked_)
                state_ = State::ChunkSize;
            else if (remaining_ > 0)
                state_ = State::Body;
            else
                finish();
            return true;
        }
        case State::Body:
        case State::ChunkData: {
            const size_t take = std::min<size_t>(remaining_, buffer_.size());
            current_.body.append(buffer_.data(), int(take));
            buffer_.erase(0, take);
            remaining_ -= take;
            if (remaining_ > 0)
                return false;
            if (state_ == State::Body)
                finish();
            else
                state_ = State::ChunkEnd;
            return true;
        }
        case State::ChunkSize: {
            const auto end = buffer_.find("\r\n");
            if (end == std::string::npos)
                return false;
            remaining_ = std::strtoull(buffer_.substr(0, end).c_str(), nullptr, 16);
            buffer_.erase(0, end + 2);
            state_ = remaining_ > 0 ? State::ChunkData : State::Trailers;
            return true;
        }
        case State::ChunkEnd:
            if (buffer_.size() < 2)
                return false;
            buffer_.erase(0, 2);
            state_ = State::ChunkSize;
            return true;
        case State::Trailers: {
            const auto end = buffer_.find("\r\n");
            if (end == std::string::npos)
                return false;
            const bool last = end == 0;
            buffer_.erase(0, end + 2);
            if (last)
                finish();
            return true;
        }
        }
        return false;
    }

    void parseHead(const std::string &head)
    {
        current_ = RecordedRequest();
        chunked_ = false;
        remaining_ = 0;
        const QList<QByteArray> lines = QByteArray::fromStdString(head).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        current_.method = requestLine.value(0);
        current_.target = requestLine.value(1);
        current_.version = requestLine.value(2);
        const int q = current_.target.indexOf('?');
        current_.path = q < 0 ? current_.target : current_.target.left(q);
        current_.query = q < 0 ? QByteArray() : current_.target.mid(q + 1);
        current_.params = decodeForm(current_.query);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            current_.headers.append({name, value});
            if (name == "content-length")
                remaining_ = value.toULongLong();
            else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                chunked_ = true;
        }
    }

    void finish()
    {
        done_(std::move(current_));
        current_ = RecordedRequest();
        state_ = State::Head;
    }

    std::function<void(RecordedRequest)> done_;
    std::string buffer_;
    State state_ = State::Head;
    RecordedRequest current_;
    bool chunked_ = false;
    unsigned long long remaining_ = 0;
};

using sockets::kNoSocket;
using sockets::Socket;

bool waitFd(Socket fd, short events, Socket wakeFd)
{
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    while (sockets::pollSockets(fds, 2, -1) < 0)
        if (!sockets::interrupted())
            return false;
    return fds[1].revents == 0;
}

// The protocols the client offered in the handshake, into the list that the connection's SSL object names
// as its application data.
int selectAlpn(SSL *connection, const unsigned char **out, unsigned char *outLength, const unsigned char *in,
               unsigned int inLength, void *)
{
    auto &offeredAlpn = *static_cast<QList<QByteArray> *>(SSL_get_app_data(connection));
    offeredAlpn.clear();
    int chosen = -1;
    for (unsigned int at = 0; at < inLength;) {
        const unsigned int length = in[at];
        if (at + 1 + length > inLength)
            break;
        const QByteArray protocol(reinterpret_cast<const char *>(in + at + 1), int(length));
        if (protocol == "http/1.1")
            chosen = int(at);
        offeredAlpn.append(protocol);
        at += 1 + length;
    }
    if (chosen < 0)
        return SSL_TLSEXT_ERR_NOACK; // the back end speaks HTTP/1.1 only
    *out = in + chosen + 1;
    *outLength = in[chosen];
    return SSL_TLSEXT_ERR_OK;
}

struct Route
{
    std::string method; // "*" for any
    std::regex pattern;
    Handler handler;
};

} // namespace

// ---- Server ----------------------------------------------------------------------------------------------

struct Server::Impl
{
    Transport transport;
    SSL_CTX *ssl = nullptr;
    Socket listenFd = kNoSocket;
    sockets::Wake wake;
    Socket wakeFd = wake.socket();
    quint16 port = 0;
    int backendPort = 0;
    std::shared_ptr<StopState> stop = std::make_shared<StopState>();

    httplib::Server backend;
    std::thread backendThread;
    std::thread acceptThread;

    // One thread per client connection; finished ones are joined as new connections come, so a server that
    // answers tens of thousands of connections does not keep a thread's memory for each.
    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex connectionsMutex;
    std::vector<Connection> connectionThreads;
    int connections = 0;
    // Under a lock of their own: connectionsMutex is held while connection threads are joined.
    mutable std::mutex openMutex;
    int openConnections = 0; // accepted and not yet closed
    int peakConnections = 0; // the most open at once

    void opened(int change)
    {
        std::lock_guard<std::mutex> lock(openMutex);
        openConnections += change;
        peakConnections = std::max(peakConnections, openConnections);
    }

    mutable std::mutex recordMutex;
    mutable std::condition_variable recorded;
    QList<RecordedRequest> requests;

    mutable std::shared_mutex routesMutex;
    std::vector<Route> routes;

    void setUpTls(Server::Transport transport)
    {
        const Identity &id = transport == Server::Transport::HttpsExpired ? flawedIdentity(Flaw::Expired)
                             : transport == Server::Transport::HttpsWrongName
                                 ? flawedIdentity(Flaw::WrongName)
                             : transport == Server::Transport::HttpsSelfSigned
                                 ? flawedIdentity(Flaw::SelfSigned)
                                 : serverIdentity(transport == Server::Transport::Https);
        ssl = SSL_CTX_new(TLS_server_method());
        if (!ssl)
            throw std::runtime_error("stand-in: SSL_CTX_new failed");
        SSL_CTX_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_alpn_select_cb(ssl, selectAlpn, nullptr);
        if (SSL_CTX_use_certificate_file(ssl, id.certFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ssl, id.keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("stand-in: cannot load the server certificate");
    }

    void setUpBackend()
    {
        // Room for many stalled bodies at once; idle workers cost nothing.
        backend.new_task_queue = [] { return new httplib::ThreadPool(64); };
        backend.set_keep_alive_max_count(100000);
        backend.set_keep_alive_timeout(120);
        backend.set_read_timeout(120);
        backend.set_write_timeout(120);
        backend.set_tcp_nodelay(true); // no 40 ms Nagle wait between the head and the body of an answer
        const auto dispatch = [this](const httplib::Request &req, httplib::Response &res) {
            // The routes answer a range themselves (RangedSong) or not at all, as a server without ranges:
            // the library would otherwise cut every body to the Range asked for, whatever the status. The
            // request is the library's own object, not a constant one.
            const_cast<httplib::Request &>(req).ranges.clear();
            this->dispatch(req, res);
        };
        backend.Get(".*", dispatch);
        backend.Post(".*", dispatch);
        backend.Put(".*", dispatch);
        backend.Patch(".*", dispatch);
        backend.Delete(".*", dispatch);
        backend.Options(".*", dispatch);
        backendPort = backend.bind_to_any_port("127.0.0.1");
        if (backendPort <= 0)
            throw std::runtime_error("stand-in: cannot bind the back end");
        backendThread = std::thread([this] { backend.listen_after_bind(); });
        // stop() does nothing before the listen loop runs, so a server destroyed at once would never end.
        while (!backend.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void setUpFront()
    {
        listenFd = sockets::tcpSocket();
        port = sockets::bindLoopback(listenFd);
        if (port == 0 || listen(listenFd, 128) != 0)
            throw std::runtime_error("stand-in: cannot listen on 127.0.0.1");
        sockets::setNonBlocking(listenFd);
        acceptThread = std::thread([this] { acceptLoop(); });
    }

    void acceptLoop()
    {
        while (waitFd(listenFd, POLLIN, wakeFd)) {
            const Socket fd = sockets::acceptConnection(listenFd);
            if (fd == kNoSocket)
                continue;
            sockets::setNoDelay(fd);
            std::lock_guard<std::mutex> lock(connectionsMutex);
            reapFinishedConnections();
            const int number = ++connections;
            opened(+1);
            auto done = std::make_shared<std::atomic<bool>>(false);
            try {
                connectionThreads.push_back({std::thread([this, fd, number, done] {
                                                 relay(fd, number);
                                                 opened(-1);
                                                 done->store(true);
                                             }),
                                             done});
            } catch (const std::system_error &) {
                opened(-1);
                sockets::closeSocket(fd); // no thread to be had: this client is refused, the server goes on
            }
        }
    }

    void reapFinishedConnections()
    {
        for (auto it = connectionThreads.begin(); it != connectionThreads.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = connectionThreads.erase(it);
            } else {
                ++it;
            }
        }
    }

    // One client connection: TLS (or not) on the client side, plain TCP to the back end.
    void relay(Socket clientFd, int number)
    {
        SSL *s = nullptr;
        Socket backendFd = kNoSocket;
        QList<QByteArray> offeredAlpn;
        const auto cleanUp = [&] {
            if (s) {
                SSL_shutdown(s);
                SSL_free(s);
            }
            sockets::closeSocket(backendFd);
            sockets::closeSocket(clientFd);
        };
        if (ssl) {
            s = SSL_new(ssl);
            SSL_set_app_data(s, &offeredAlpn);
            SSL_set_fd(s, int(clientFd)); // a Windows socket handle fits in an int, as OpenSSL assumes
            for (;;) {
                const int r = SSL_accept(s);
                if (r == 1)
                    break;
                const int e = SSL_get_error(s, r);
                // A refused handshake (the untrusted certificate) ends here; nothing to record.
                if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
                    !waitFd(clientFd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wakeFd)) {
                    SSL_free(s);
                    s = nullptr;
                    ERR_clear_error();
                    sockets::closeSocket(clientFd);
                    return;
                }
            }
        }
        backendFd = sockets::tcpSocket();
        if (!sockets::connectLoopback(backendFd, quint16(backendPort))) {
            cleanUp();
            return;
        }
        sockets::setNonBlocking(backendFd);
        sockets::setNoDelay(backendFd);

        const QList<QByteArray> alpn = s ? offeredAlpn : QList<QByteArray>();
        RequestParser parser([this, number, alpn](RecordedRequest r) {
            r.connection = number;
            r.alpn = alpn;
            {
                std::lock_guard<std::mutex> lock(recordMutex);
                requests.append(r); // QList of Qt 5 has no append that moves
            }
            recorded.notify_all();
        });

        char buffer[16384];
        for (;;) {
            const bool pending = s && SSL_pending(s) > 0;
            pollfd fds[3] = {{clientFd, POLLIN, 0}, {backendFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (!pending && sockets::pollSockets(fds, 3, -1) < 0) {
                if (sockets::interrupted())
                    continue;
                break;
            }
            if (fds[2].revents)
                break;
            if (pending || fds[0].revents) {
                const long n = readClient(s, clientFd, buffer, sizeof buffer);
                if (n == 0 || n < -1)
                    break; // the client closed
                if (n > 0) {
                    parser.feed(buffer, size_t(n));
                    if (!writeBackend(backendFd, buffer, size_t(n)))
                        break;
                }
            }
            if (fds[1].revents) {
                const long n = sockets::receive(backendFd, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && !sockets::wouldWait()))
                    break; // the back end closed: so does the client's connection, cut bodies included
                if (n > 0 && !writeClient(s, clientFd, buffer, size_t(n)))
                    break;
            }
        }
        cleanUp();
    }

    // >0 bytes read, 0 end of stream, -1 nothing yet, -2 error.
    long readClient(SSL *s, Socket fd, char *buffer, size_t size)
    {
        if (!s) {
            const long n = sockets::receive(fd, buffer, size);
            if (n < 0)
                return sockets::wouldWait() ? -1 : -2;
            return n;
        }
        const int n = SSL_read(s, buffer, int(size));
        if (n > 0)
            return n;
        const int e = SSL_get_error(s, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return -1;
        ERR_clear_error();
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -2;
    }

    bool writeBackend(Socket fd, const char *data, size_t size)
    {
        while (size > 0) {
            const long n = sockets::transmit(fd, data, size);
            if (n > 0) {
                data += n;
                size -= size_t(n);
            } else if (n < 0 && sockets::wouldWait()) {
                if (!waitFd(fd, POLLOUT, wakeFd))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    bool writeClient(SSL *s, Socket fd, const char *data, size_t size)
    {
        if (!s)
            return writeBackend(fd, data, size);
        while (size > 0) {
            const int n = SSL_write(s, data, int(size));
            if (n > 0) {
                data += n;
                size -= size_t(n);
                continue;
            }
            const int e = SSL_get_error(s, n);
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
                !waitFd(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wakeFd)) {
                ERR_clear_error();
                return false;
            }
        }
        return true;
    }

    void dispatch(const httplib::Request &req, httplib::Response &res)
    {
        Handler handler;
        httplib::Request request = req;
        {
            std::shared_lock<std::shared_mutex> lock(routesMutex);
            for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
                const bool methodMatches = it->method == "*" || it->method == req.method ||
                                           (req.method == "HEAD" && it->method == "GET");
                if (methodMatches && std::regex_match(request.path, request.matches, it->pattern)) {
                    handler = it->handler;
                    break;
                }
            }
        }
        if (!handler) {
            res.status = 404;
            return;
        }
        currentStop = &stop;
        handler(request, res);
        currentStop = nullptr;
    }
};

Server::Server(Transport transport) : d(std::make_unique<Impl>())
{
    d->transport = transport;
    if (transport != Transport::Http)
        d->setUpTls(transport);
    d->setUpBackend();
    d->setUpFront();
}

Server::~Server()
{
    d->stop->stop();
    d->wake.signal(); // stays readable: every loop polling it ends
    if (d->acceptThread.joinable())
        d->acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(d->connectionsMutex);
        for (Impl::Connection &c : d->connectionThreads)
            c.thread.join();
    }
    d->backend.stop();
    if (d->backendThread.joinable())
        d->backendThread.join();
    sockets::closeSocket(d->listenFd);
    if (d->ssl)
        SSL_CTX_free(d->ssl);
}

quint16 Server::port() const
{
    return d->port;
}

QString Server::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(d->transport == Transport::Http ? "http" : "https")
        .arg(d->port);
}

QString Server::url(const std::string &path) const
{
    return baseUrl() + QString::fromStdString(path);
}

void Server::get(const std::string &pattern, Handler handler)
{
    route("GET", pattern, std::move(handler));
}

void Server::post(const std::string &pattern, Handler handler)
{
    route("POST", pattern, std::move(handler));
}

void Server::any(const std::string &pattern, Handler handler)
{
    route("*", pattern, std::move(handler));
}

void Server::route(const std::string &method, const std::string &pattern, Handler handler)
{
    Route r{method, std::regex(pattern), std::move(handler)};
    std::unique_lock<std::shared_mutex> lock(d->routesMutex);
    d->routes.push_back(std::move(r));
}

QList<RecordedRequest> Server::requests() const
{
    std::lock_guard<std::mutex> lock(d->recordMutex);
    return d->requests;
}

int Server::requestCount() const
{
    std::lock_guard<std::mutex> lock(d->recordMutex);
    return d->requests.size();
}

void Server::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->recordMutex);
    d->requests.clear();
}

bool Server::waitForRequests(int n, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    const bool pumpEvents =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(d->recordMutex);
            const int slice = pumpEvents ? 20 : int(std::max<qint64>(0, timeoutMs - timer.elapsed()));
            if (d->recorded.wait_for(lock, std::chrono::milliseconds(slice),
                                     [&] { return d->requests.size() >= n; }))
                return true;
        }
        if (timer.elapsed() >= timeoutMs)
            return false;
        if (pumpEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

int Server::connectionCount() const
{
    std::lock_guard<std::mutex> lock(d->connectionsMutex);
    return d->connections;
}

int Server::peakConnections() const
{
    std::lock_guard<std::mutex> lock(d->openMutex);
    return d->peakConnections;
}

int Server::openConnections() const
{
    std::lock_guard<std::mutex> lock(d->openMutex);
    return d->openConnections;
}

void Server::resetPeakConnections()
{
    std::lock_guard<std::mutex> lock(d->openMutex);
    d->peakConnections = d->openConnections;
}

// ---- Fault helpers ---------------------------------------------------------------------------------------

void reply(httplib::Response &response, int status, const std::string &body, const std::string &contentType)
{
    response.status = status;
    response.set_content(body, contentType.c_str());
}

void redirect(httplib::Response &response, int status, const std::string &location)
{
    response.status = status;
    response.set_header("Location", location);
}

void cutBody(httplib::Response &response, std::string body, size_t sentBytes, int status,
             const std::string &contentType)
{
    auto data = std::make_shared<std::string>(std::move(body));
    sentBytes = std::min(sentBytes, data->size());
    response.status = status;
    response.set_content_provider(data->size(), contentType.c_str(),
                                  [data, sentBytes](size_t offset, size_t length, httplib::DataSink &sink) {
                                      if (offset >= sentBytes)
                                          return false; // closes the connection short of the length
                                      return sink.write(data->data() + offset,
                                                        std::min(length, sentBytes - offset));
                                  });
}

void slowBody(httplib::Response &response, std::string body, size_t pieceBytes, int intervalMs, int status,
              const std::string &contentType)
{
    auto data = std::make_shared<std::string>(std::move(body));
    auto stop = stopForHandler();
    pieceBytes = std::max<size_t>(1, pieceBytes);
    response.status = status;
    response.set_content_provider(
        data->size(), contentType.c_str(),
        [data, stop, pieceBytes, intervalMs](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset > 0 && !stop->sleepFor(intervalMs))
                return false;
            return sink.write(data->data() + offset, std::min(length, pieceBytes));
        });
}

void endlessBody(httplib::Response &response, int status, std::uint64_t announced,
                 const std::string &location)
{
    auto stop = stopForHandler();
    auto piece = std::make_shared<std::string>(16384, 'e');
    response.status = status;
    if (!location.empty())
        response.set_header("Location", location);
    const auto provide = [stop, piece](httplib::DataSink &sink) {
        {
            std::lock_guard<std::mutex> lock(stop->mutex);
            if (stop->stopping)
                return false;
        }
        return sink.write(piece->data(), piece->size());
    };
    if (announced > 0)
        response.set_content_provider(
            size_t(announced), "application/octet-stream",
            [provide](size_t, size_t, httplib::DataSink &sink) { return provide(sink); });
    else
        response.set_chunked_content_provider(
            "application/octet-stream", [provide](size_t, httplib::DataSink &sink) { return provide(sink); });
}

void pacedBody(httplib::Response &response, std::string body, qint64 bytesPerSecond, int status,
               const std::string &contentType)
{
    auto data = std::make_shared<std::string>(std::move(body));
    auto stop = stopForHandler();
    auto start = std::make_shared<std::chrono::steady_clock::time_point>();
    const qint64 rate = std::max<qint64>(1, bytesPerSecond);
    // Pieces of a sixty-fourth of a second each, so that the rate holds over any stretch of the body.
    const size_t piece = size_t(std::max<qint64>(1, rate / 64));
    response.status = status;
    response.set_content_provider(
        data->size(), contentType.c_str(),
        [data, stop, start, rate, piece](size_t offset, size_t length, httplib::DataSink &sink) {
            const auto now = std::chrono::steady_clock::now();
            if (offset == 0)
                *start = now;
            const auto due = *start + std::chrono::microseconds(qint64(offset) * 1000000 / rate);
            if (due > now) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
                if (wait > 0 && !stop->sleepFor(int(wait)))
                    return false;
            }
            return sink.write(data->data() + offset, std::min(length, piece));
        });
}

void stalledBody(httplib::Response &response, std::string body, size_t sentBytes, int stallSec, int status,
                 const std::string &contentType)
{
    auto data = std::make_shared<std::string>(std::move(body));
    auto stop = stopForHandler();
    sentBytes = std::min(sentBytes, data->size());
    response.status = status;
    response.set_content_provider(
        data->size(), contentType.c_str(),
        [data, stop, sentBytes, stallSec](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset < sentBytes)
                return sink.write(data->data() + offset, std::min(length, sentBytes - offset));
            if (offset == sentBytes && !stop->sleepFor(stallSec * 1000))
                return false;
            return sink.write(data->data() + offset, length);
        });
}

// ---- Ranged song ------------------------------------------------------------------------------------------

struct RangedSong::State
{
    mutable std::mutex mutex;
    std::string body;
    std::string etag;
    std::string lastModified;
    Ranges ranges = Ranges::Served;
    qint64 stallAfter = 0;
    std::atomic<qint64> sent{0};
    QList<QPair<QByteArray, QByteArray>> asked;
};

RangedSong::RangedSong(Server &server, const std::string &path, const QByteArray &body)
    : state_(std::make_shared<State>()), url_(server.url(path))
{
    state_->body = body.toStdString();
    server.get(
        literalPattern(path), [state = state_](const httplib::Request &request, httplib::Response &response) {
            const std::string range = request.get_header_value("Range");
            const std::string ifRange = request.get_header_value("If-Range");
            std::string body;
            qint64 stallAfter = 0;
            Ranges ranges;
            std::string etag;
            std::string lastModified;
            {
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->asked.append({QByteArray::fromStdString(range), QByteArray::fromStdString(ifRange)});
                body = state->body;
                stallAfter = state->stallAfter;
                ranges = state->ranges;
                etag = state->etag;
                lastModified = state->lastModified;
            }
            if (!etag.empty())
                response.set_header("ETag", etag);
            if (!lastModified.empty())
                response.set_header("Last-Modified", lastModified);
            size_t from = 0;
            // "bytes=N-" only, which is what a client continuing a file asks for.
            static const std::regex rest("bytes=(\\d+)-");
            std::smatch m;
            const bool asksRest = ranges != Ranges::Ignored && std::regex_match(range, m, rest);
            const bool sameSong = ifRange.empty() || (!etag.empty() && ifRange == etag) ||
                                  (!lastModified.empty() && ifRange == lastModified);
            if (ranges != Ranges::Ignored)
                response.set_header("Accept-Ranges", "bytes");
            if (asksRest && (ranges == Ranges::Unsatisfiable || std::stoull(m[1].str()) >= body.size())) {
                response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                reply(response, 416, std::string());
                return;
            }
            if (asksRest && sameSong) {
                from = size_t(std::stoull(m[1].str()));
                response.status = 206;
                response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                         std::to_string(body.size() - 1) + "/" +
                                                         std::to_string(body.size()));
            } else {
                response.status = 200;
            }
            auto data = std::make_shared<std::string>(body.substr(from));
            // A stall only in a whole answer: the rest of a song always comes.
            const size_t stallAt = response.status == 200 && stallAfter > 0
                                       ? std::min(data->size(), size_t(stallAfter))
                                       : data->size();
            auto stop = stopForHandler();
            response.set_content_provider(
                data->size(), "audio/mpeg",
                [data, stop, stallAt, state](size_t offset, size_t length, httplib::DataSink &sink) {
                    if (offset >= stallAt) {
                        // Until the server stops, a second at a time (one wait of a day is more than some
                        // systems' timed waits take).
                        while (stop->sleepFor(1000)) {
                        }
                        return false;
                    }
                    const size_t n = std::min(length, stallAt - offset);
                    if (!sink.write(data->data() + offset, n))
                        return false;
                    state->sent += qint64(n);
                    return true;
                });
        });
}

void RangedSong::setValidators(const std::string &etag, const std::string &lastModified)
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->etag = etag;
    state_->lastModified = lastModified;
}

void RangedSong::setBody(const QByteArray &body)
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->body = body.toStdString();
}

void RangedSong::setRanges(Ranges ranges)
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ranges = ranges;
}

void RangedSong::setStallAfter(qint64 bytes)
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stallAfter = bytes;
}

qint64 RangedSong::bytesSent() const
{
    return state_->sent;
}

QList<QPair<QByteArray, QByteArray>> RangedSong::rangeRequests() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->asked;
}

// ---- Refused address -------------------------------------------------------------------------------------

QString refusedUrl()
{
    // A socket bound but never listening: connections to its port are refused, and no other program can take
    // the port while this process lives.
    static const quint16 port = [] {
        const quint16 bound = sockets::bindLoopback(sockets::tcpSocket());
        if (bound == 0)
            throw std::runtime_error("stand-in: cannot bind a port to refuse");
        return bound;
    }();
    return QStringLiteral("https://127.0.0.1:%1/").arg(port);
}

} // namespace standin
