#include "vfs/Crypter.h"

#include "vfs/BlowFish.h"
#include "vfs/LightCrypt.h"
#include "vfs/StreamCypher.h"

namespace qel
{

std::unique_ptr<Crypter> Crypter::CreateByName(std::string_view name, bool allowStream)
{
    if (name == "blowfish")
        return std::make_unique<BlowFish>();
    if (name == "light")
        return std::make_unique<LightCrypt>();
    if (allowStream && name == "stream")
        return std::make_unique<StreamCypher>();
    return nullptr;
}

} // namespace qel
