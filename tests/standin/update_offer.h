#pragma once
// The demo's update offer: the remote configuration service and the file-sharing service on one loopback
// server, offering a newer version whose signed package is a real one, so that the update dialog can be seen
// (and OK pressed) in the real program.
#include "config_service.h"
#include "platform/signature.h"
#include "share_service.h"
#include "standin.h"

namespace standin {

class UpdateOffer
{
public:
    // Publishes `version` as the record of the account's second product, with Chinese release notes, a share
    // link to the package and its signature by a key pair made here. The package's main.exe is `program`, or
    // when that is empty a shell script that says what it is.
    explicit UpdateOffer(const QString &version, const QByteArray &program = {});
    // Publishes `version` with a package made elsewhere (scripts/release.sh), its Base64 `signature` and the
    // Base64 public key `publicKey` that verifies it.
    UpdateOffer(const QString &version, const QByteArray &package, const QString &signature,
                const QString &publicKey);
    UpdateOffer(const UpdateOffer &) = delete;
    UpdateOffer &operator=(const UpdateOffer &) = delete;

    // The settings that point the program at this offer, as shell lines "export NAME='value'".
    QByteArray environmentLines() const;
    // False when the package could not be built (nothing is published then).
    bool ready() const { return ready_; }

private:
    void publish(const QString &version, const QByteArray &package, const QString &signature);

    Server server_;
    ConfigService config_{server_};
    ShareService share_{server_};
    platform::signature::KeyPair key_ = platform::signature::keypair();
    QString publicKey_ = QString::fromLatin1(key_.publicKey.toBase64());
    bool ready_ = false;
};

} // namespace standin
