#include "foundation/QuietJack.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
    #include <dlfcn.h>
#endif

namespace qel
{

#if JUCE_LINUX

namespace
{
void DiscardJackMessage(const char*) {}
} // namespace

void* QuietJackLibrary() noexcept
{
    // The names the toolkit loads the library by when it first scans for JACK.
    static void* const library = [] {
        void* opened = dlopen("libjack.so.0", RTLD_LAZY);
        if (opened == nullptr)
            opened = dlopen("libjack.so", RTLD_LAZY);
        if (opened == nullptr)
            return opened;
        using SetHandler = void (*)(void (*)(const char*));
        for (const char* setter : { "jack_set_error_function", "jack_set_info_function" })
            if (auto* set = reinterpret_cast<SetHandler>(dlsym(opened, setter)))
                set(&DiscardJackMessage);
        return opened;
    }();
    return library;
}

#else

void* QuietJackLibrary() noexcept
{
    return nullptr;
}

#endif

bool SilenceJackMessages() noexcept
{
    return QuietJackLibrary() != nullptr;
}

} // namespace qel
