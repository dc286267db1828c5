#include "platform/http.h"

#include "platform/http_trust.h"
#include "platform/settings.h"

#include <QUrl>
#include <curl/curl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// The least-rate rule over a sliding window: the answer fails once the `bytes`-th most recent byte arrived
// `window` or longer ago (before the first `bytes` bytes, the start counts as that arrival). The arrivals
// kept are those that can still be that byte, so at most `bytes` of them.
class RateWindow
{
public:
    void reset(const HttpRate &rate, Clock::time_point now)
    {
        bytes_ = rate.bytes;
        window_ = std::chrono::milliseconds(rate.windowMs);
        start_ = now;
        received_ = 0;
        arrivals_.clear();
    }

    void add(qint64 n, Clock::time_point now)
    {
        if (n <= 0 || bytes_ <= 0)
            return;
        received_ += n;
        arrivals_.push_back({now, received_});
        const qint64 wanted = received_ - bytes_ + 1; // the position of the bytes-th most recent byte
        while (arrivals_.size() > 1 && arrivals_.front().second < wanted)
            arrivals_.pop_front();
    }

    bool tooSlow(Clock::time_point now) const
    {
        if (bytes_ <= 0 || window_.count() <= 0)
            return false;
        const qint64 wanted = received_ - bytes_ + 1;
        const Clock::time_point since = wanted <= 0 ? start_ : arrivals_.front().first;
        return now - since >= window_;
    }

private:
    qint64 bytes_ = 0;
    std::chrono::milliseconds window_{0};
    Clock::time_point start_;
    qint64 received_ = 0;
    std::deque<std::pair<Clock::time_point, qint64>> arrivals_; // arrival time, bytes received by then
};

struct Exchange
{
    HttpResponse response;
    const HttpRequest *request = nullptr;
    const std::function<bool(const HttpResponse &)> *onHead = nullptr;
    const std::function<bool(const char *, qsizetype)> *onPiece = nullptr;
    bool headDelivered = false;
    CURL *curl = nullptr;

    // The bounds run once a request is out on an established connection (the connect bound covers setting
    // one up, also for a redirect to another host) and start again with each request of a redirect chain.
    bool waiting = false;
    Clock::time_point sentAt;
    bool headComplete = false;
    long headStatus = 0;         // status of the answer whose head is being read
    qint64 announcedLength = -1; // its Content-Length, -1 when none
    qint64 droppedBytes = 0;     // of the body of a redirect that is followed
    RateWindow rate;
    RateWindow wait; // the bound on each wait for data, when the request has one
    curl_off_t seenDown = 0;
    QString stopReason; // set when a bound ran out or the size cap was passed

    void requestSent()
    {
        waiting = true;
        sentAt = Clock::now();
        headComplete = false;
        headStatus = 0;
        announcedLength = -1;
        rate.reset(request->leastRate, sentAt);
        wait.reset({1, request->dataWaitMs}, sentAt);
    }

    void received(qint64 n)
    {
        const Clock::time_point now = Clock::now();
        rate.add(n, now);
        wait.add(n, now);
    }

    void stopTimedOut(const QString &why)
    {
        response.timedOut = true;
        stopReason = why;
    }

    void stopTooLarge(const QString &why)
    {
        response.tooLarge = true;
        stopReason = why;
    }

    // Whether a bound has run out by now; sets the reason.
    bool boundRunOut()
    {
        if (!stopReason.isEmpty())
            return true;
        if (!waiting)
            return false;
        const Clock::time_point now = Clock::now();
        if (!headComplete && request->headTimeoutMs > 0 &&
            now - sentAt >= std::chrono::milliseconds(request->headTimeoutMs)) {
            stopTimedOut(QStringLiteral("no complete answer head within %1 ms").arg(request->headTimeoutMs));
            return true;
        }
        if (wait.tooSlow(now)) {
            stopTimedOut(QStringLiteral("no data received for %1 ms").arg(request->dataWaitMs));
            return true;
        }
        if (rate.tooSlow(now)) {
            stopTimedOut(QStringLiteral("fewer than %1 bytes received in %2 ms")
                             .arg(request->leastRate.bytes)
                             .arg(request->leastRate.windowMs));
            return true;
        }
        return false;
    }

    // Whether the head that has just ended is that of the final answer. A redirect that will be followed is
    // not: its body is read only to be dropped.
    bool finalHead() const
    {
        const bool redirect = headStatus >= 300 && headStatus < 400 && headStatus != 304;
        const bool followed = request->followRedirects && redirect &&
                              std::any_of(response.headers.cbegin(), response.headers.cend(),
                                          [](const auto &h) { return h.first == "location"; });
        return headStatus >= 200 && !followed;
    }

    // Whether the answer that has just ended is a redirect to follow.
    bool redirectToFollow() const { return headStatus >= 200 && !finalHead(); }

    // The cap of send() on the final answer's announced length.
    bool announcedTooLarge() const
    {
        const qint64 cap = request->maxBodyBytes;
        return !onPiece && cap > 0 && announcedLength > cap;
    }

    void fillHead()
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        response.status = code;
        char *url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
        response.finalUrl = url ? QString::fromUtf8(url) : QString();
    }

    bool deliverHead()
    {
        if (headDelivered)
            return true;
        headDelivered = true;
        fillHead();
        if (onHead && *onHead && !(*onHead)(response)) {
            response.aborted = true;
            return false;
        }
        return true;
    }
};

curl_socket_t onOpenSocket(void *user, curlsocktype, curl_sockaddr *address)
{
    static_cast<Exchange *>(user)->waiting = false;
    return socket(address->family, address->socktype, address->protocol);
}

int onRequestSent(void *user, char *, char *, int, int)
{
    static_cast<Exchange *>(user)->requestSent();
    return CURL_PREREQFUNC_OK;
}

size_t onHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto *ex = static_cast<Exchange *>(user);
    const size_t n = size * count;
    ex->received(qint64(n));
    QByteArray line(data, static_cast<qsizetype>(n));
    // A new status line starts the headers of the next answer of a redirect chain (or after a 1xx).
    if (line.startsWith("HTTP/")) {
        ex->response.headers.clear();
        ex->headStatus = line.split(' ').value(1).toLong();
        ex->announcedLength = -1;
        ex->droppedBytes = 0;
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        if (ex->headStatus >= 200)
            ex->headComplete = true;
        if (!ex->finalHead())
            return n;
        if (ex->announcedTooLarge()) {
            ex->stopTooLarge(QStringLiteral("the answer announces %1 bytes, more than %2")
                                 .arg(ex->announcedLength)
                                 .arg(ex->request->maxBodyBytes));
            return 0;
        }
        // The caller learns of the answer as soon as its head is complete, not only with its first byte.
        return ex->deliverHead() ? n : 0;
    }
    const int colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            ex->announcedLength = ok ? length : -1;
        }
        ex->response.headers.append({name, value});
    }
    return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *ex = static_cast<Exchange *>(user);
    const size_t n = size * count;
    if (!ex->finalHead()) { // the body of a redirect that is followed: dropped, and bounded
        ex->droppedBytes += qint64(n);
        if (ex->droppedBytes > kMaxRedirectBodyBytes) {
            ex->stopTooLarge(
                QStringLiteral("the body of a redirect is larger than %1 bytes").arg(kMaxRedirectBodyBytes));
            return 0;
        }
        return n;
    }
    if (!ex->deliverHead())
        return 0;
    if (!ex->onPiece) {
        const qint64 cap = ex->request->maxBodyBytes;
        if (cap > 0 && ex->response.body.size() + qint64(n) > cap) {
            ex->stopTooLarge(QStringLiteral("the answer is larger than %1 bytes").arg(cap));
            return 0;
        }
        ex->response.body.append(data, static_cast<qsizetype>(n));
        return n;
    }
    constexpr size_t piece = 1024;
    for (size_t at = 0; at < n; at += piece) {
        const size_t len = std::min(piece, n - at);
        if (!(*ex->onPiece)(data + at, static_cast<qsizetype>(len))) {
            ex->response.aborted = true;
            return 0;
        }
    }
    return n;
}

// Called as data moves: the body's bytes count for the least rate (the bodies of followed redirects too,
// which onBody drops).
int onProgress(void *user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t)
{
    auto *ex = static_cast<Exchange *>(user);
    if (downNow < ex->seenDown)
        ex->seenDown = 0; // a new answer of the chain
    ex->received(qint64(downNow - ex->seenDown));
    ex->seenDown = downNow;
    return ex->boundRunOut() ? 1 : 0;
}

HttpFailure failureOf(CURLcode rc)
{
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpFailure::BadAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
        return HttpFailure::CannotConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpFailure::Certificate;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFailure::TimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return HttpFailure::ConnectionLost;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
        return HttpFailure::Stopped;
    default:
        return HttpFailure::BadAnswer;
    }
}

// Why the server's certificate was refused (`rc`), from OpenSSL's verdict on its chain. A chain that verified
// and was still refused failed curl's own check of the name the certificate is for. curl makes that check
// before it stores OpenSSL's verdict, so the verdict then still holds the value curl starts it with,
// X509_V_ERR_UNSPECIFIED (curl's "!X509_V_OK"), which OpenSSL's chain check itself does not give.
CertificateProblem certificateProblemOf(CURLcode rc, long verifyResult)
{
    if (rc == CURLE_PEER_FAILED_VERIFICATION && verifyResult == X509_V_ERR_UNSPECIFIED)
        return CertificateProblem::WrongName;
    switch (verifyResult) {
    case X509_V_OK:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return CertificateProblem::WrongName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CertificateProblem::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CertificateProblem::NotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return CertificateProblem::SelfSigned;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CertificateProblem::UnknownIssuer;
    case X509_V_ERR_CERT_REVOKED:
        return CertificateProblem::Revoked;
    default:
        return CertificateProblem::Other;
    }
}

constexpr int kMaxRedirects = 30;

// Scheme, host and port of an address, to tell whether a redirect leaves the first request's origin.
QString originOf(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    return scheme + QLatin1String("://") + u.host().toLower() + QLatin1Char(':') +
           QString::number(u.port(scheme == QLatin1String("http") ? 80 : 443));
}

// The request that follows `hop` when its answer, with `status`, redirects to `location`: 303 makes anything
// but HEAD a GET, and 301 and 302 make a POST one, as browsers do; a GET goes without the body and without
// a body's headers (Content-Type...). Credentials given as headers go only to the first request's origin.
HttpRequest redirected(const HttpRequest &first, const HttpRequest &hop, long status, const QString &location)
{
    HttpRequest next = hop;
    next.url = location;
    const QByteArray method = hop.method.toUpper();
    const bool toGet =
        (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
    const bool sameOrigin = originOf(location) == originOf(first.url);
    if (toGet) {
        next.method = "GET";
        next.body.clear();
    }
    next.headers.clear();
    for (const auto &h : hop.headers) {
        const QByteArray name = h.first.toLower();
        if (toGet && name.startsWith("content-"))
            continue;
        if (!sameOrigin && (name == "authorization" || name == "cookie"))
            continue;
        next.headers.append(h);
    }
    return next;
}

} // namespace

QString certificateReason(CertificateProblem problem)
{
    switch (problem) {
    case CertificateProblem::UnknownIssuer:
        return QStringLiteral("证书的颁发机构不受信任");
    case CertificateProblem::SelfSigned:
        return QStringLiteral("证书是自签名的，不受信任");
    case CertificateProblem::Expired:
        return QStringLiteral("证书已过期，请检查电脑的日期和时间");
    case CertificateProblem::NotYetValid:
        return QStringLiteral("证书尚未生效，请检查电脑的日期和时间");
    case CertificateProblem::WrongName:
        return QStringLiteral("证书不属于这个地址");
    case CertificateProblem::Revoked:
        return QStringLiteral("证书已被吊销");
    case CertificateProblem::Other:
    case CertificateProblem::None:
        break;
    }
    return QStringLiteral("证书无效");
}

QString certificateMessage(const QString &service, const HttpResponse &response)
{
    return QStringLiteral("%1的证书无法验证：%2。为安全起见，程序没有与它通信。")
        .arg(service, certificateReason(response.certificate));
}

std::optional<QByteArray> HttpResponse::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return std::nullopt;
}

QByteArray encodeIllegalUrlChars(const QString &url)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = url.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}", b) != nullptr) {
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 0xF]);
        } else {
            out.append(c);
        }
    }
    return out;
}

namespace {

// One handle and the exchange it runs, request by request along a redirect chain. HttpClient runs its
// exchanges one at a time on one of these; HttpTransfers runs several of them at once on one multi handle.
struct Exchanger
{
    CURL *curl = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    HttpClient::Cookies cookies = HttpClient::Cookies::Kept;
    bool cookieEngineOn = false;

    // The exchange in progress.
    Exchange ex;
    const HttpRequest *request = nullptr;
    HttpRequest hop; // the request of the chain now being made
    Clock::time_point start;
    int redirects = 0;
    curl_slist *headers = nullptr;
    CURLcode rc = CURLE_OK;

    Exchanger() = default;
    Exchanger(const Exchanger &) = delete;
    Exchanger &operator=(const Exchanger &) = delete;
    ~Exchanger() { curl_slist_free_all(headers); }

    // Every header line curl would add on its own, and the request does not give, is switched off.
    static curl_slist *headerList(const HttpRequest &request)
    {
        curl_slist *list = nullptr;
        auto given = [&](const QByteArray &name) {
            return std::any_of(request.headers.cbegin(), request.headers.cend(),
                               [&](const auto &h) { return h.first.toLower() == name; });
        };
        for (const auto &h : request.headers)
            list = curl_slist_append(list, (h.first + ": " + h.second).constData());
        for (const char *name : {"Accept", "Expect", "Content-Type"})
            if (!given(QByteArray(name).toLower()))
                list = curl_slist_append(list, (QByteArray(name) + ':').constData());
        return list;
    }

    // The options of the handle that hold for the whole exchange. The handle keeps its connections and
    // cookies for the client's life, so every option is set anew for each exchange rather than through
    // curl_easy_reset, which leaks the cookie engine's file list.
    void setTransport()
    {
        errorBuffer[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"); // for every request of a redirect chain
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L); // next() follows them
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Cookie engine on, in memory only. Once per handle: each call adds an entry to curl's list of cookie
        // files, and the engine stays on with its cookies for the handle's life.
        if (cookies == HttpClient::Cookies::Kept && !cookieEngineOn) {
            curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
            cookieEngineOn = true;
        }
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request->connectTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onRequestSent);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &ex);
        trust::setAuthorities(curl, settings::caBundle());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    // The method, and the body when one goes out.
    void setMethod(const HttpRequest &r)
    {
        const QByteArray method = r.method.toUpper();
        curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
        if (method == "POST" || !r.body.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.constData());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        if (method == "HEAD")
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        const bool custom = method != "GET" && method != "POST" && method != "HEAD";
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, custom ? method.constData() : nullptr);
    }

    // Sets up the request `hop` of the chain, within what is left of the exchange's total bound.
    void setHop()
    {
        long timeoutMs = 0;
        if (hop.totalTimeoutMs > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            timeoutMs = std::max(1L, hop.totalTimeoutMs - long(spent.count()));
        }
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
        const QByteArray url = encodeIllegalUrlChars(hop.url);
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        headers = headerList(hop);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        setMethod(hop);
        ex.seenDown = 0;
    }

    // Starts an exchange; the handle is then ready for its first request. `r` and the callbacks must live
    // until finish().
    void begin(const HttpRequest &r, const std::function<bool(const HttpResponse &)> *onHead,
               const std::function<bool(const char *, qsizetype)> *onPiece)
    {
        ex = Exchange();
        ex.curl = curl;
        ex.request = &r;
        ex.onHead = onHead;
        ex.onPiece = onPiece;
        request = &r;
        setTransport();
        // Redirects are followed here rather than by curl, which would send a body's headers with the GET
        // that a 301, 302 or 303 turns a POST into.
        start = Clock::now();
        hop = r;
        redirects = 0;
        rc = CURLE_OK;
        setHop();
    }

    // The request in progress ended with `result`: true when the handle is set up for the next request of
    // a redirect chain, false when the exchange is over (finish()).
    bool next(CURLcode result)
    {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        headers = nullptr;
        rc = result;
        if (rc != CURLE_OK || !ex.redirectToFollow())
            return false;
        char *location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (!location)
            return false; // a Location that names no address: this answer is the last
        if (redirects == kMaxRedirects) {
            std::snprintf(errorBuffer, sizeof errorBuffer, "Maximum (%d) redirects followed", kMaxRedirects);
            rc = CURLE_TOO_MANY_REDIRECTS;
            return false;
        }
        ++redirects;
        hop = redirected(*request, hop, ex.headStatus, QString::fromUtf8(location));
        setHop();
        return true;
    }

    // Whether the loop is to stop the request in progress now: a bound ran out, or keepGoing said no.
    bool stopNow()
    {
        if (ex.boundRunOut())
            return true;
        if (request->keepGoing && !request->keepGoing()) {
            ex.response.aborted = true;
            return true;
        }
        return false;
    }

    // The answer of the exchange: complete, or a failure in the kind a caller can tell. Nothing of the
    // exchange may be reached through the handle after it.
    HttpResponse finish()
    {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        if (rc == CURLE_OK && ex.deliverHead()) { // an answer without a body still has its head delivered
            ex.fillHead();
            ex.response.transportOk = true;
            return ex.response;
        }
        ex.fillHead();
        ex.response.transportOk = false;
        if (!ex.stopReason.isEmpty()) {
            ex.response.error = ex.stopReason;
            ex.response.failure = ex.response.timedOut ? HttpFailure::TimedOut : HttpFailure::BadAnswer;
            return ex.response;
        }
        if (ex.response.aborted) {
            ex.response.error = QStringLiteral("transfer stopped");
            ex.response.failure = HttpFailure::Stopped;
            return ex.response;
        }
        ex.response.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        ex.response.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
        ex.response.failure = failureOf(rc);
        if (ex.response.failure == HttpFailure::Certificate) {
            long verify = X509_V_OK;
            curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
            ex.response.certificate = certificateProblemOf(rc, verify);
        }
        return ex.response;
    }
};

// The result code of every transfer that has ended since the last call.
template <typename Ended> void readEnded(CURLM *multi, Ended ended)
{
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE)
            ended(message->easy_handle, message->data.result);
}

} // namespace

struct HttpClient::Impl
{
    Exchanger x;
    // Drives the transfers, so that the client's loop, not curl's, decides how long each wait lasts; it
    // also holds the client's connections between exchanges.
    CURLM *multi = nullptr;

    // Runs the request in progress to its end, a bound, or a stop asked for; the result code of curl, or
    // CURLE_ABORTED_BY_CALLBACK when the loop stopped it.
    CURLcode run()
    {
        curl_multi_add_handle(multi, x.curl);
        CURLcode rc = CURLE_OK;
        bool done = false;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            readEnded(multi, [&](CURL *handle, CURLcode result) {
                if (handle == x.curl) {
                    rc = result;
                    done = true;
                }
            });
            if (done)
                break;
            if (x.stopNow()) {
                rc = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, int(kWaitPassMs), nullptr);
        }
        curl_multi_remove_handle(multi, x.curl); // a transfer stopped half-way also closes its connection
        return rc;
    }

    HttpResponse perform(const HttpRequest &request, const std::function<bool(const HttpResponse &)> *onHead,
                         const std::function<bool(const char *, qsizetype)> *onPiece)
    {
        x.begin(request, onHead, onPiece);
        while (x.next(run())) {
        }
        return x.finish();
    }
};

HttpClient::HttpClient(Cookies cookies) : d(std::make_unique<Impl>())
{
    globalInit();
    d->x.curl = curl_easy_init();
    d->x.cookies = cookies;
    d->multi = curl_multi_init();
}

HttpClient::~HttpClient()
{
    curl_multi_cleanup(d->multi); // after the handle has left it (run), before the handle goes
    curl_easy_cleanup(d->x.curl);
}

HttpResponse HttpClient::send(const HttpRequest &request)
{
    return d->perform(request, nullptr, nullptr);
}

HttpResponse HttpClient::stream(const HttpRequest &request,
                                const std::function<bool(const HttpResponse &)> &onHead,
                                const std::function<bool(const char *, qsizetype)> &onPiece)
{
    return d->perform(request, &onHead, &onPiece);
}

struct HttpTransfers::Impl
{
    // One exchange in flight: a handle of its own (with a fresh cookie store, as httpOnce has), its request
    // and callbacks, kept here until it has ended.
    struct Running
    {
        Exchanger x;
        HttpRequest request;
        std::function<bool(const HttpResponse &)> onHead;
        std::function<bool(const char *, qsizetype)> onPiece;
        Done onDone;
        ~Running() { curl_easy_cleanup(x.curl); }
    };

    CURLM *multi = nullptr;
    HttpClient::Cookies cookies = HttpClient::Cookies::Kept;
    std::vector<std::unique_ptr<Running>> running;

    // `streamed`: the body goes to onPiece; else it is collected in the answer.
    void add(const HttpRequest &request, std::function<bool(const HttpResponse &)> onHead,
             std::function<bool(const char *, qsizetype)> onPiece, Done onDone, bool streamed)
    {
        auto r = std::make_unique<Running>();
        r->x.curl = curl_easy_init();
        r->x.cookies = cookies;
        r->request = request;
        r->onHead = std::move(onHead);
        r->onPiece = std::move(onPiece);
        r->onDone = std::move(onDone);
        r->x.begin(r->request, streamed ? &r->onHead : nullptr, streamed ? &r->onPiece : nullptr);
        curl_multi_add_handle(multi, r->x.curl);
        running.push_back(std::move(r));
    }

    // The request of `curl` ended with `rc`: the next one of its redirect chain goes on, or the exchange
    // leaves the loop and its onDone gets the answer.
    void ended(CURL *curl, CURLcode rc)
    {
        const auto it = std::find_if(running.begin(), running.end(),
                                     [curl](const std::unique_ptr<Running> &r) { return r->x.curl == curl; });
        if (it == running.end())
            return;
        curl_multi_remove_handle(multi, curl); // one stopped half-way also closes its connection
        if ((*it)->x.next(rc)) {
            curl_multi_add_handle(multi, curl);
            return;
        }
        std::unique_ptr<Running> r = std::move(*it);
        running.erase(it);
        const HttpResponse response = r->x.finish();
        // Last, since it may start further exchanges.
        if (r->onDone)
            r->onDone(response);
    }
};

HttpTransfers::HttpTransfers(int maxConnections, HttpClient::Cookies cookies) : d(std::make_unique<Impl>())
{
    globalInit();
    d->multi = curl_multi_init();
    d->cookies = cookies;
    const long most = std::max(1, maxConnections);
    // Never more connections than that open at once, in flight or kept for reuse; a request beyond it waits
    // inside curl for one to come free.
    curl_multi_setopt(d->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, most);
    curl_multi_setopt(d->multi, CURLMOPT_MAXCONNECTS, most);
}

HttpTransfers::~HttpTransfers()
{
    for (auto &r : d->running)
        curl_multi_remove_handle(d->multi, r->x.curl);
    d->running.clear();
    curl_multi_cleanup(d->multi);
}

void HttpTransfers::start(const HttpRequest &request, std::function<bool(const HttpResponse &head)> onHead,
                          std::function<bool(const char *data, qsizetype size)> onPiece, Done onDone)
{
    d->add(request, std::move(onHead), std::move(onPiece), std::move(onDone), true);
}

void HttpTransfers::send(const HttpRequest &request, Done onDone)
{
    d->add(request, {}, {}, std::move(onDone), false);
}

int HttpTransfers::running() const
{
    return int(d->running.size());
}

void HttpTransfers::run()
{
    while (!d->running.empty()) {
        int active = 0;
        if (curl_multi_perform(d->multi, &active) != CURLM_OK) {
            while (!d->running.empty())
                d->ended(d->running.front()->x.curl, CURLE_FAILED_INIT);
            return;
        }
        std::vector<std::pair<CURL *, CURLcode>> done;
        readEnded(d->multi, [&](CURL *curl, CURLcode rc) { done.emplace_back(curl, rc); });
        for (const auto &e : done)
            d->ended(e.first, e.second);
        // A bound that ran out, or a keepGoing that says no, ends that exchange alone.
        std::vector<CURL *> stopped;
        for (const auto &r : d->running)
            if (r->x.stopNow())
                stopped.push_back(r->x.curl);
        for (CURL *curl : stopped)
            d->ended(curl, CURLE_ABORTED_BY_CALLBACK);
        if (!d->running.empty() && done.empty() && stopped.empty())
            curl_multi_poll(d->multi, nullptr, 0, int(kWaitPassMs), nullptr);
    }
}

HttpResponse httpOnce(const HttpRequest &request)
{
    HttpClient client;
    return client.send(request);
}

} // namespace platform
