/*
 * Keeps the three installed functions in one process-wide object whose setters and getters share a
 * mutex. Getters hand out copies, so a caller runs its hook after the lock is released, and a hook
 * may itself install or fetch hooks without deadlocking.
 */
#include "vfs/VolumeHooks.h"

#include <mutex>

namespace qel
{

namespace
{
struct InstalledHooks
{
    std::mutex mutex;
    VolumeHooks::SampleReaderFactory sampleReader;
    VolumeHooks::MultiFileSampleReaderFactory multiFileSampleReader;
    VolumeHooks::ProgramLoader programLoader;
};

InstalledHooks& Installed()
{
    // Being a function-local static, it is built on first use, so a hook can be installed even
    // during static initialisation of another source file.
    static InstalledHooks hooks;
    return hooks;
}

template <typename Function>
void Install(Function InstalledHooks::*member, Function function)
{
    auto& hooks = Installed();
    const std::lock_guard guard(hooks.mutex);
    hooks.*member = std::move(function);
}

template <typename Function>
Function Copy(Function InstalledHooks::*member)
{
    auto& hooks = Installed();
    const std::lock_guard guard(hooks.mutex);
    // The copy is made before guard is destroyed, so a concurrent Install cannot replace the
    // function halfway through.
    return hooks.*member;
}
} // namespace

void VolumeHooks::SetSampleReaderFactory(SampleReaderFactory factory)
{
    Install(&InstalledHooks::sampleReader, std::move(factory));
}

void VolumeHooks::SetMultiFileSampleReaderFactory(MultiFileSampleReaderFactory factory)
{
    Install(&InstalledHooks::multiFileSampleReader, std::move(factory));
}

void VolumeHooks::SetProgramLoader(ProgramLoader loader)
{
    Install(&InstalledHooks::programLoader, std::move(loader));
}

VolumeHooks::SampleReaderFactory VolumeHooks::GetSampleReaderFactory()
{
    return Copy(&InstalledHooks::sampleReader);
}

VolumeHooks::MultiFileSampleReaderFactory VolumeHooks::GetMultiFileSampleReaderFactory()
{
    return Copy(&InstalledHooks::multiFileSampleReader);
}

VolumeHooks::ProgramLoader VolumeHooks::GetProgramLoader()
{
    return Copy(&InstalledHooks::programLoader);
}

} // namespace qel
