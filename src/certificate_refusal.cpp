#include "certificate_refusal.h"

#include <QDebug>

#include <atomic>

namespace {

std::atomic<CertificateBox> box{nullptr};

} // namespace

void set_certificate_box(CertificateBox show)
{
    box.store(show);
}

void tell_certificate_refused(const QString &service, const platform::HttpResponse &response)
{
    if (response.transportOk || response.failure != platform::HttpFailure::Certificate)
        return;
    const QString text = platform::certificateMessage(service, response);
    qWarning().noquote() << text + QStringLiteral(" (") + response.error + QLatin1Char(')');
    if (const CertificateBox show = box.load())
        show(text);
}
