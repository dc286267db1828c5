#pragma once
// The authorities an HTTP handle verifies its peers against: the system's, plus the extra PEM file of
// SONVIRE_CA_BUNDLE when one is set. One implementation per system (http_trust_*.cpp): curl's own options
// elsewhere, a store built once per process on Windows.

#include <QString>
#include <curl/curl.h>

namespace platform::trust {

// Sets the handle's authority options for its next exchange; `extraFile` may be empty.
void setAuthorities(CURL *curl, const QString &extraFile);

} // namespace platform::trust
