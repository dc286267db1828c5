#include "platform/http.h"

#include "platform/settings.h"

#include <curl/curl.h>
#ifdef Q_OS_WIN
#include <windows.h>
#include <wincrypt.h>
#endif
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The trusted authorities: curl's built-in bundle and folder, plus the extra PEM file when one is set.
// Reading and parsing the system bundle costs more than a whole loopback exchange, so the store is built once
// per process (again only if the extra file's setting changes) and shared by every connection, which
// OpenSSL allows; what is trusted and how it is verified stay exactly as curl would set them up itself.
struct TrustStore
{
    std::mutex mutex;
    X509_STORE *store = nullptr;
    QByteArray extra; // the extra file the store was built with

    static bool addPemFile(X509_STORE *store, const QByteArray &path)
    {
        BIO *bio = BIO_new_file(path.constData(), "r");
        if (!bio)
            return false;
        int added = 0;
        while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, cert) == 1)
                ++added;
            X509_free(cert);
        }
        ERR_clear_error(); // the read loop ends with an "end of file" error
        BIO_free(bio);
        return added > 0;
    }

#ifdef Q_OS_WIN
    static void addWindowsRoots(X509_STORE *store)
    {
        HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
        if (!roots)
            return;
        PCCERT_CONTEXT context = nullptr;
        while ((context = CertEnumCertificatesInStore(roots, context)) != nullptr) {
            const unsigned char *der = context->pbCertEncoded;
            if (X509 *cert = d2i_X509(nullptr, &der, long(context->cbCertEncoded))) {
                X509_STORE_add_cert(store, cert); // a duplicate is refused, which is fine
                X509_free(cert);
            }
        }
        CertCloseStore(roots, 0);
        ERR_clear_error();
    }
#endif

    static X509_STORE *build(CURL *curl, const QByteArray &extraPath)
    {
        char *caFile = nullptr;
        char *caPath = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CAINFO, &caFile); // the built-in defaults
        curl_easy_getinfo(curl, CURLINFO_CAPATH, &caPath);
        X509_STORE *s = X509_STORE_new();
        bool ok = s != nullptr;
        if (ok && caFile && *caFile)
            ok = X509_STORE_load_file(s, caFile) == 1;
        if (ok && caPath && *caPath)
            ok = X509_STORE_load_path(s, caPath) == 1;
#ifdef Q_OS_WIN
        // curl with OpenSSL has no built-in bundle on Windows: trust the system's root store, as browsers do.
        if (ok)
            addWindowsRoots(s);
#endif
        if (ok && !extraPath.isEmpty())
            ok = addPemFile(s, extraPath);
        ERR_clear_error();
        if (!ok) {
            X509_STORE_free(s);
            return nullptr;
        }
        // The flags curl sets on a store of its own when it verifies the peer.
        X509_STORE_set_flags(s, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        return s;
    }

    // Installs the store in a new TLS context; false when the authorities cannot be read.
    bool install(CURL *curl, SSL_CTX *context, const QByteArray &extraPath)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!store || extra != extraPath) {
            X509_STORE *fresh = build(curl, extraPath);
            if (!fresh)
                return false;
            X509_STORE_free(store); // contexts that use the old one hold references of their own
            store = fresh;
            extra = extraPath;
        }
        SSL_CTX_set1_cert_store(context, store);
        return true;
    }
};

TrustStore &trustStore()
{
    static TrustStore *instance = new TrustStore; // lives to the end of the process
    return *instance;
}

CURLcode useTrustStore(CURL *curl, void *sslContext, void *extraPath)
{
    const bool ok = trustStore().install(curl, static_cast<SSL_CTX *>(sslContext),
                                         *static_cast<const QByteArray *>(extraPath));
    return ok ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct Exchange
{
    HttpResponse response;
    const std::function<bool()> *keepGoing = nullptr;
    const std::function<bool(const HttpResponse &)> *onHead = nullptr;
    const std::function<bool(const char *, qsizetype)> *onPiece = nullptr;
    bool headDelivered = false;
    CURL *curl = nullptr;

    // Bound on each wait for data: the clock runs once a request is out on an established connection (the
    // connect bound covers setting one up, also for a redirect to another host) and restarts with every byte.
    std::chrono::steady_clock::duration stallLimit{}; // zero: no bound
    std::chrono::steady_clock::time_point lastActivity;
    bool waiting = false;
    bool stalled = false;
    curl_off_t seenDown = 0;
    curl_off_t seenUp = 0;

    void touch() { lastActivity = std::chrono::steady_clock::now(); }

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
    auto *ex = static_cast<Exchange *>(user);
    ex->waiting = true;
    ex->touch();
    return CURL_PREREQFUNC_OK;
}

size_t onHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto *ex = static_cast<Exchange *>(user);
    const size_t n = size * count;
    ex->touch();
    QByteArray line(data, static_cast<qsizetype>(n));
    // A new status line starts the headers of the next answer of a redirect chain.
    if (line.startsWith("HTTP/")) {
        ex->response.headers.clear();
        return n;
    }
    const int colon = line.indexOf(':');
    if (colon > 0)
        ex->response.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *ex = static_cast<Exchange *>(user);
    const size_t n = size * count;
    ex->touch();
    if (!ex->deliverHead())
        return 0;
    if (!ex->onPiece) {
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

// Called about once a second while nothing moves, and more often while data flows.
int onProgress(void *user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow)
{
    auto *ex = static_cast<Exchange *>(user);
    if (ex->keepGoing && !(*ex->keepGoing)()) {
        ex->response.aborted = true;
        return 1;
    }
    if (downNow != ex->seenDown || upNow != ex->seenUp) {
        ex->seenDown = downNow;
        ex->seenUp = upNow;
        ex->touch();
    } else if (ex->stallLimit.count() > 0 && ex->waiting &&
               std::chrono::steady_clock::now() - ex->lastActivity >= ex->stallLimit) {
        ex->stalled = true;
        return 1;
    }
    return 0;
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

} // namespace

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

struct HttpClient::Impl
{
    CURL *curl = nullptr;
    QByteArray caBundle;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool cookieEngineOn = false;

    HttpResponse perform(const HttpRequest &request, const std::function<bool(const HttpResponse &)> *onHead,
                         const std::function<bool(const char *, qsizetype)> *onPiece)
    {
        Exchange ex;
        ex.curl = curl;
        ex.onHead = onHead;
        ex.onPiece = onPiece;

        // The handle keeps its connections and cookies for the client's life. Every option is set anew for
        // each exchange rather than through curl_easy_reset, which leaks the cookie engine's file list.
        errorBuffer[0] = '\0';
        const QByteArray url = encodeIllegalUrlChars(request.url);
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Cookie engine on, in memory only. Once per handle: each call adds an entry to curl's list of cookie
        // files, and the engine stays on with its cookies for the handle's life.
        if (!cookieEngineOn) {
            curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
            cookieEngineOn = true;
        }
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
        const bool stallBound = request.stallTimeoutSec > 0;
        if (stallBound)
            ex.stallLimit = std::chrono::seconds(request.stallTimeoutSec);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, stallBound ? onOpenSocket : nullptr);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, stallBound ? &ex : nullptr);
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, stallBound ? onRequestSent : nullptr);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, stallBound ? &ex : nullptr);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs > 0 ? request.totalTimeoutMs : 0L);
        // curl loads no authorities itself; the shared store holds its defaults and the extra file.
        caBundle = settings::caBundle().toLocal8Bit();
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useTrustStore);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &caBundle);

        curl_slist *headerList = nullptr;
        for (const auto &h : request.headers)
            headerList = curl_slist_append(headerList, (h.first + ": " + h.second).constData());
        // No "Expect: 100-continue" round trip before larger bodies.
        headerList = curl_slist_append(headerList, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

        const QByteArray method = request.method.toUpper();
        curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
        if (method == "POST" || !request.body.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        if (method == "HEAD")
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        const bool custom = method != "GET" && method != "POST" && method != "HEAD";
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, custom ? method.constData() : nullptr);

        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
        if (request.keepGoing)
            ex.keepGoing = &request.keepGoing;
        // Asked about once a second and as data moves: the stall bound and the caller's keepGoing.
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

        const CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headerList);

        if (rc == CURLE_OK && ex.deliverHead()) { // an answer without a body still has its head delivered
            ex.fillHead();
            ex.response.transportOk = true;
            return ex.response;
        }
        ex.fillHead();
        if (ex.stalled) {
            ex.response.transportOk = false;
            ex.response.error = QStringLiteral("no data received for %1 seconds").arg(request.stallTimeoutSec);
            ex.response.timedOut = true;
            ex.response.failure = HttpFailure::TimedOut;
            return ex.response;
        }
        if (ex.response.aborted) {
            ex.response.transportOk = false;
            ex.response.error = QStringLiteral("transfer stopped");
            ex.response.failure = HttpFailure::Stopped;
            return ex.response;
        }
        ex.response.transportOk = false;
        ex.response.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        ex.response.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
        ex.response.failure = failureOf(rc);
        return ex.response;
    }
};

HttpClient::HttpClient() : d(std::make_unique<Impl>())
{
    globalInit();
    d->curl = curl_easy_init();
}

HttpClient::~HttpClient()
{
    curl_easy_cleanup(d->curl);
}

HttpResponse HttpClient::send(const HttpRequest &request)
{
    return d->perform(request, nullptr, nullptr);
}

HttpResponse HttpClient::stream(const HttpRequest &request, const std::function<bool(const HttpResponse &)> &onHead,
                                const std::function<bool(const char *, qsizetype)> &onPiece)
{
    return d->perform(request, &onHead, &onPiece);
}

HttpResponse httpOnce(const HttpRequest &request)
{
    HttpClient client;
    return client.send(request);
}

} // namespace platform
