#pragma once
// The few socket calls of the stand-ins' own front ends, on POSIX sockets or on Winsock: the stand-ins also
// run inside the Windows test programs, under Wine, so that the tests that hold them in-process run there.
// A socket is a Socket, invalid as kNoSocket; a Wake is a socket that every waiting loop polls and that
// becomes readable, for good, once signalled.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace standin::sockets {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
using Length = int;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
using Length = socklen_t;
#endif

// Once per process: Winsock started; on POSIX, a write to a closed connection is an error, not SIGPIPE.
inline void startUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef _WIN32
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("stand-in: WSAStartup failed");
#else
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
}

inline Socket tcpSocket()
{
    startUp();
#ifdef _WIN32
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); // not inherited: Windows sockets are not by default
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline void closeSocket(Socket s)
{
    if (s == kNoSocket)
        return;
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

inline void setNonBlocking(Socket s)
{
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
#else
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
}

inline void setNoDelay(Socket s)
{
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

// A non-blocking accept; kNoSocket when nothing is waiting.
inline Socket acceptConnection(Socket listening)
{
#ifdef _WIN32
    const Socket s = ::accept(listening, nullptr, nullptr);
    if (s != kNoSocket)
        setNonBlocking(s);
    return s;
#else
    return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#endif
}

// Whether the last call failed only because it would have had to wait (or was interrupted).
inline bool wouldWait()
{
#ifdef _WIN32
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINTR;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

inline bool interrupted()
{
#ifdef _WIN32
    return WSAGetLastError() == WSAEINTR;
#else
    return errno == EINTR;
#endif
}

inline long receive(Socket s, char *buffer, size_t size)
{
    return long(::recv(s, buffer, static_cast<int>(size), 0));
}

inline long transmit(Socket s, const char *data, size_t size)
{
#ifdef _WIN32
    return long(::send(s, data, static_cast<int>(size), 0));
#else
    return long(::send(s, data, size, MSG_NOSIGNAL));
#endif
}

// poll(2); WSAPoll on Windows takes the same array.
inline int pollSockets(pollfd *fds, size_t count, int timeoutMs)
{
#ifdef _WIN32
    return ::WSAPoll(fds, ULONG(count), timeoutMs);
#else
    return ::poll(fds, nfds_t(count), timeoutMs);
#endif
}

inline sockaddr_in loopback(uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// Binds `s` to 127.0.0.1 at a port the system picks; the port, or 0 when that failed.
inline uint16_t bindLoopback(Socket s)
{
    sockaddr_in addr = loopback(0);
    Length len = sizeof addr;
    if (s == kNoSocket || ::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

inline bool connectLoopback(Socket s, uint16_t port)
{
    const sockaddr_in addr = loopback(port);
    return s != kNoSocket && ::connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
}

// An eventfd on Linux; on Windows, which has none that poll takes, the reading end of a loopback connection.
class Wake
{
public:
    Wake()
    {
        startUp();
#ifdef _WIN32
        const Socket listening = tcpSocket();
        const uint16_t port = bindLoopback(listening);
        if (port == 0 || ::listen(listening, 1) != 0) {
            closeSocket(listening);
            throw std::runtime_error("stand-in: cannot make a wake socket");
        }
        writer_ = tcpSocket();
        const bool connected = connectLoopback(writer_, port);
        reader_ = connected ? ::accept(listening, nullptr, nullptr) : kNoSocket;
        closeSocket(listening);
        if (reader_ == kNoSocket)
            throw std::runtime_error("stand-in: cannot make a wake socket");
#else
        reader_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (reader_ < 0)
            throw std::runtime_error("stand-in: cannot make an eventfd");
#endif
    }
    ~Wake()
    {
        closeSocket(reader_);
#ifdef _WIN32
        closeSocket(writer_);
#endif
    }
    Wake(const Wake &) = delete;
    Wake &operator=(const Wake &) = delete;

    Socket socket() const
    {
        return reader_;
    }
    // Never read back: the socket stays readable, so every loop that polls it ends.
    void signal()
    {
#ifdef _WIN32
        ::send(writer_, "x", 1, 0);
#else
        const uint64_t one = 1;
        (void)!::write(reader_, &one, sizeof one);
#endif
    }

private:
    Socket reader_ = kNoSocket;
#ifdef _WIN32
    Socket writer_ = kNoSocket;
#endif
};

} // namespace standin::sockets
