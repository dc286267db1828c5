#include "chaos.h"

#include "certs.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace standin {

void chunkedBody(httplib::Response &response, std::string body, size_t sentBytes, int status,
                 const std::string &contentType)
{
    auto data = std::make_shared<std::string>(std::move(body));
    sentBytes = std::min(sentBytes, data->size());
    response.status = status;
    response.set_chunked_content_provider(
        contentType, [data, sentBytes](size_t offset, httplib::DataSink &sink) {
            if (offset < sentBytes)
                return sink.write(data->data() + offset, std::min<size_t>(4096, sentBytes - offset));
            if (sentBytes < data->size())
                return false; // closes the connection without the end chunk
            sink.done();
            return true;
        });
}

} // namespace standin

// ---- RawServer -------------------------------------------------------------------------------------------

namespace standin {

namespace {

// The Content-Length of a request head (names in any case), 0 when it has none or not a number.
size_t announcedLength(const std::string &head)
{
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return size_t(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

} // namespace

struct RawServer::Impl
{
    Script script;
    SSL_CTX *ssl = nullptr;
    int listenFd = -1;
    quint16 port = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<std::thread> connections;
    std::vector<int> openFds;
    int count = 0;

    bool pause(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    void acceptLoop()
    {
        for (;;) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                if (fd >= 0)
                    close(fd);
                return;
            }
            if (fd < 0)
                continue;
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            openFds.push_back(fd);
            const int number = ++count;
            connections.emplace_back([this, fd, number] { serve(fd, number); });
        }
    }

    void serve(int fd, int number)
    {
        SSL *s = SSL_new(ssl);
        SSL_set_fd(s, fd);
        if (SSL_accept(s) == 1) {
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(s, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, size_t(n));
            }
            const size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                Connection c;
                c.number = number;
                c.requestHead = head.substr(0, end);
                // The whole body is read, so that closing sends no reset that could cut the answer short.
                const size_t length = announcedLength(c.requestHead);
                while (head.size() < end + 4 + length) {
                    const int n = SSL_read(s, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    head.append(buffer, size_t(n));
                }
                c.requestBody = head.substr(end + 4, length);
                c.send = [s](const std::string &bytes) {
                    return bytes.empty() ||
                           SSL_write(s, bytes.data(), int(bytes.size())) == int(bytes.size());
                };
                c.pause = [this](int ms) { return pause(ms); };
                script(c);
            }
            SSL_shutdown(s);
        }
        SSL_free(s);
        ERR_clear_error();
        std::lock_guard<std::mutex> lock(mutex);
        // Closed here, unless the destructor already shut it down to wake this thread (it closes it then).
        const auto it = std::find(openFds.begin(), openFds.end(), fd);
        if (it != openFds.end()) {
            openFds.erase(it);
            close(fd);
        }
    }
};

RawServer::RawServer(Script script) : d(std::make_unique<Impl>())
{
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    d->script = std::move(script);
    const Identity &id = serverIdentity(true);
    d->ssl = SSL_CTX_new(TLS_server_method());
    if (!d->ssl ||
        SSL_CTX_use_certificate_file(d->ssl, id.certFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(d->ssl, id.keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("stand-in: cannot set up TLS for the raw server");
    d->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (d->listenFd < 0 || bind(d->listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(d->listenFd, 64) != 0 ||
        getsockname(d->listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("stand-in: the raw server cannot listen on 127.0.0.1");
    d->port = ntohs(addr.sin_port);
    d->acceptThread = std::thread([this] { d->acceptLoop(); });
}

RawServer::~RawServer()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        for (const int fd : d->openFds)
            shutdown(fd, SHUT_RDWR); // wakes a read or write that blocks on it
    }
    d->stopped.notify_all();
    shutdown(d->listenFd, SHUT_RDWR); // wakes accept
    d->acceptThread.join();
    for (std::thread &t : d->connections)
        t.join();
    for (const int fd : d->openFds)
        close(fd);
    close(d->listenFd);
    SSL_CTX_free(d->ssl);
}

QString RawServer::url(const std::string &path) const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(d->port) + QString::fromStdString(path);
}

int RawServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->count;
}

} // namespace standin
