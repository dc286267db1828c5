#pragma once
// The self-update path ends the program on a network failure (status 1) with a log line only. When the
// failure is a certificate the program does not trust, the user is told first, in a box that names the
// service and why: a program that vanishes at start-up says nothing, and an untrusted certificate is what a
// user (a wrong clock, a proxy that intercepts) can act on. The box belongs to the windows
// (certificate_box.cpp), which install it; without them (the checkupdate command) the log line is all.
#include "platform/http.h"

#include <QString>

// When `response` failed on the certificate: logs why (a WARNING, before the caller's ERROR line) and shows
// the box when one is installed; returns when it has been closed.
void tell_certificate_refused(const QString &service, const platform::HttpResponse &response);

// Installs what shows the box for a message; nullptr: none.
using CertificateBox = void (*)(const QString &text);
void set_certificate_box(CertificateBox show);
