#include "certificate_box.h"

#include "certificate_refusal.h"

#include <QApplication>
#include <QMessageBox>

namespace {

void showCertificateBox(const QString &text)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("warning"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void install_certificate_box()
{
    set_certificate_box(&showCertificateBox);
}
