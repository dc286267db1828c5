#include "update.h"

#include "platform/settings.h"

#include <QDebug>

int process_check_update(const QString &_VERSION)
{
    Q_UNUSED(_VERSION)
    if (platform::settings::configUrl().isEmpty() || platform::settings::appId().isEmpty() ||
        platform::settings::appSecret().isEmpty()) {
        qInfo().noquote() << "No remote configuration service is set, skip the update check.";
        return 0;
    }
    return 0;
}
