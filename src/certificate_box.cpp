#include "certificate_box.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>

void tell_certificate_refused(const QString &service, const platform::HttpResponse &response)
{
    if (response.transportOk || response.failure != platform::HttpFailure::Certificate)
        return;
    const QString text = platform::certificateMessage(service, response);
    qWarning().noquote() << text + QStringLiteral(" (") + response.error + QLatin1Char(')');
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("warning"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
