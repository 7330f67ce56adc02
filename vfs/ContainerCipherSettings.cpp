#include "vfs/ContainerCipherSettings.h"

#include <mutex>

namespace qel
{
namespace
{

std::mutex& SettingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

ContainerCipherSettings& ProcessSettings()
{
    static ContainerCipherSettings settings;
    return settings;
}

} // namespace

const ContainerCipherSettings::ContentCipher* ContainerCipherSettings::FindContentCipher(const std::string& containerName) const
{
    const auto found = contentCiphers.find(containerName);
    return found != contentCiphers.end() ? &found->second : nullptr;
}

ContainerCipherSettings ContainerCipherSettings::Get()
{
    std::lock_guard<std::mutex> guard(SettingsMutex());
    return ProcessSettings();
}

void ContainerCipherSettings::Set(const ContainerCipherSettings& settings)
{
    std::lock_guard<std::mutex> guard(SettingsMutex());
    ProcessSettings() = settings;
}

} // namespace qel
