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

// A server identity that a client must refuse, each for its own reason: signed by the trusted authority but
// expired, or for another host than 127.0.0.1, or signed by its own key.
enum class Flaw { Expired, WrongName, SelfSigned };
const Identity &flawedIdentity(Flaw flaw);

} // namespace standin
