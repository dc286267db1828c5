// The display elsewhere: the desktop's own font holds.
#include "platform/display.h"

namespace platform::display {

std::optional<DialogFont> dialogFont()
{
    return std::nullopt;
}

} // namespace platform::display
