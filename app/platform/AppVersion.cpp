#include "app/platform/AppVersion.h"

namespace qel
{

const char* AppVersion::Version() noexcept
{
    return QEL_APP_VERSION;
}

const char* AppVersion::BuildNumber() noexcept
{
    return QEL_APP_BUILD_NUMBER;
}

} // namespace qel
