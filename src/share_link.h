#pragma once
// Turns a share link of the file-sharing service into the direct address of the shared file, walking the
// service's pages as a browser does: the share page names a frame, the frame page holds the form values
// "action" and "sign", and the service's ajax endpoint answers with the file's address, which redirects to
// the file.
//
// All requests go through one HTTP client with a cookie store that lives for the rest of the process, so
// cookies set in one step or resolution are sent with the later ones. Steps 2 and 3 address the fixed base
// address of the service (setting SONVIRE_SHARE_URL), whatever host the share link names.
//
// Every failure ends the process at once with status 1 after one log line ("Please check the net, Can not
// connect to " + the address, at INFO for the frame page and at ERROR otherwise; an ERROR line that says
// what was missing when a page or answer lacks what a step takes). A call that returns always has a result.
//
// The readers of the pages and the answer are separate, pure functions that return instead: the steps use
// them, and so can anything that must read a page without ending the process.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The three values the frame page yields.
struct RealSign
{
    QString action;
    QString sign;
    QString frame_url; // the frame address: base address + frame path
};

// The form values of a frame page.
struct FrameValues
{
    QString action;
    QString sign;
};

// The src of every frame tag of the share page that matches the frame pattern, in page order (a tag split
// over lines does not match).
QStringList frame_sources(const QString &sharePage);

// action and sign of the frame page: the page is cut from its first "action" to its end, leaving out its last
// character, and the first match of the values pattern in that cut is read. On nullopt, *missing (when given)
// says what the page lacks, worded to follow "The frame page ".
std::optional<FrameValues> frame_values(const QString &framePage, QString *missing);

// The file address of the ajax answer: the text of "dom", "/file/", the text of "url". On nullopt, *missing
// (when given) says what the answer lacks, worded to follow "The answer of <address> ".
std::optional<QString> file_address(const QByteArray &ajaxAnswer, QString *missing);

// Step 1: the src of the second matching frame of the share page (a path on the service). A src that does not
// start with exactly one "/" is no such path: the page then lacks what the step needs.
QString get_web_data_sign(const QString &base_url);

// Steps 1 and 2: action, sign and the frame address.
RealSign get_real_sign(const QString &base_url);

// Steps 1 to 3: the address reached after all redirects of the file address.
QString get_file_download_url(const QString &base_url);
