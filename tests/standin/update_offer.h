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
    UpdateOffer(const UpdateOffer &) = delete;
    UpdateOffer &operator=(const UpdateOffer &) = delete;

    // The settings that point the program at this offer, as shell lines "export NAME='value'".
    QByteArray environmentLines() const;
    // False when the package could not be built (nothing is published then).
    bool ready() const { return ready_; }

private:
    Server server_;
    ConfigService config_{server_};
    ShareService share_{server_};
    platform::signature::KeyPair key_ = platform::signature::keypair();
    bool ready_ = false;
};

} // namespace standin
