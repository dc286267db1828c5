#pragma once
// A plain-HTTP server on 127.0.0.1 inside the fuzz process, for readers that only take their input from an
// answer: the target puts the answers it wants in a queue, calls the reader against url(), and the server
// answers each request with the next queued reply (404 when the queue is empty). One connection per request.
#include <QByteArray>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace fuzz {

struct Reply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // besides Content-Length and Connection
    QByteArray body;
};

struct Received
{
    QByteArray head; // request line and headers
    QByteArray body;
    // The head announced more body than came: a GET that carries a POST's Content-Length, say. A server
    // waits for those bytes until it times out; this one notes it and answers at once.
    bool incomplete = false;
};

class Loopback
{
public:
    static Loopback &instance()
    {
        static Loopback *server = new Loopback; // lives until the process ends
        return *server;
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    void serve(const QList<Reply> &replies)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = replies;
        received_.clear();
    }

    QList<Received> received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    Loopback()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 64) != 0)
            std::abort();
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        std::thread([this] { run(); }).detach();
    }

    static bool readSome(int fd, QByteArray &into)
    {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        into.append(buf, int(n));
        return true;
    }

    static void sendAll(int fd, const QByteArray &data)
    {
        qsizetype sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    void handle(int fd)
    {
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        QByteArray data;
        int headEnd;
        while ((headEnd = data.indexOf("\r\n\r\n")) < 0)
            if (!readSome(fd, data))
                return;
        Received request;
        request.head = data.left(headEnd);
        qsizetype length = 0;
        for (const QByteArray &line : request.head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        request.body = data.mid(headEnd + 4);
        const bool bodyless = request.head.startsWith("GET ") || request.head.startsWith("HEAD ");
        if (bodyless) {
            request.incomplete = request.body.size() < length;
        } else {
            while (request.body.size() < length)
                if (!readSome(fd, request.body))
                    return;
        }

        Reply reply;
        reply.status = 404;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(request);
            if (!queue_.isEmpty())
                reply = queue_.takeFirst();
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fuzz\r\n";
        for (const auto &h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += reply.body;
        sendAll(fd, out);
        ::shutdown(fd, SHUT_WR);
        QByteArray rest; // until the client has closed its side
        while (readSome(fd, rest))
            rest.clear();
    }

    void run()
    {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            handle(fd);
            ::close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    QList<Reply> queue_;
    QList<Received> received_;
};

} // namespace fuzz
