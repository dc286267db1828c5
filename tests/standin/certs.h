#pragma once
// Inside the stand-ins: the server identities signed by the two test authorities.
#include <QByteArray>
#include <QString>

namespace standin {

struct Identity
{
    QByteArray certPem;
    QByteArray keyPem;
    QString certFile;
    QString keyFile;
};

// The server certificate and key for 127.0.0.1 and localhost, signed by the trusted test authority or by the
// untrusted one.
const Identity &serverIdentity(bool trusted);

} // namespace standin
