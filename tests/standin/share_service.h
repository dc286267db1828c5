#pragma once
// Stand-in of the file-sharing service, on a standin::Server.
//
// How a share resolves, as a browser walks it:
//   GET  /<id>              the share page. It embeds `frames` frame tags of the form
//                           <iframe class="ifr2" name="..." src="/fn?<token>" frameborder="0"
//                           scrolling="no"></iframe>; the second one names the real frame, the others decoys
//                           whose frame pages answer 404. A visitor without the session cookie gets one here
//                           ("Set-Cookie: sid=<n>").
//   GET  /fn?<token>        the frame page: a script holding
//                           'action':'downprocess','signs':ajaxdata,'sign':'<sign>','ves':1
//                           Needs the session cookie and the share page as referer (403 otherwise).
//   POST /ajaxm.php         form fields action=downprocess and sign=<sign>, in this order, with the frame
//                           address as referer and the session cookie (403 otherwise). Answers
//                           {"zt": 1, "dom": <this server's base address>, "url": <file token>, "inf": 0}.
//   GET  /file/<file token> redirects `redirects` times (/file/<token>/1, /2 ...), the last hop to the
//   target,
//                           also only with the session cookie (403 otherwise).
// Every step can be replaced by a page or answer of the test's own (ShareOptions), for faults.
// The requests themselves are recorded by the Server.
#include "standin.h"

namespace standin {

struct ShareOptions
{
    int frames = 2;    // matching frame tags on the share page; the second is the real one
    int redirects = 2; // hops from the file address to the target (at least 1)
    // Statuses of the four steps (the file status applies to shareFile's own file).
    int sharePageStatus = 200;
    int framePageStatus = 200;
    int ajaxStatus = 200;
    int fileStatus = 200;
    // Bodies of the test's own instead of the generated ones.
    std::optional<std::string> sharePage;
    std::optional<std::string> framePage;
    std::optional<std::string> ajaxAnswer;
};

class ShareService
{
public:
    // Routes the service on `server`, which must outlive this object's use.
    explicit ShareService(Server &server);
    ~ShareService();
    ShareService(const ShareService &) = delete;
    ShareService &operator=(const ShareService &) = delete;

    QString baseUrl() const; // for SONVIRE_SHARE_URL

    // Shares `body`, served at "/files/<id>.zip" on this server, and returns the share link base + "/" + id.
    QString shareFile(const std::string &id, const QByteArray &body, ShareOptions options = {});
    // Shares an address elsewhere (e.g. a package on another server): the last redirect leads there.
    QString shareTarget(const std::string &id, const QString &targetUrl, ShareOptions options = {});

    // Serves the share page of `id` on `other` as well (another host of the service) and returns that link.
    QString mirrorSharePage(Server &other, const std::string &id);

    // Expected values of a share, for assertions.
    QString framePath(const std::string &id) const; // "/fn?..." of the real frame
    QString sign(const std::string &id) const;
    QString fileUrl(const std::string &id) const;  // dom + "/file/" + url
    QString finalUrl(const std::string &id) const; // where the last redirect leads

    // Number of session cookies handed out so far (a client that keeps its cookies gets one only).
    int sessionsIssued() const;

    // The frame page text for `sign`, as generated.
    static std::string framePageFor(const QString &sign);

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace standin
