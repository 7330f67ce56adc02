#include "plugin/standalone/QuietJack.h"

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

bool SilenceJackMessages() noexcept
{
    // The names the toolkit loads the library by when it first scans for JACK: loading it first
    // gives the toolkit the same library, with these handlers already set. The handle stays open
    // for the life of the process, like the toolkit's.
    void* library = dlopen("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = dlopen("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return false;

    using SetHandler = void (*)(void (*)(const char*));
    for (const char* setter : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* set = reinterpret_cast<SetHandler>(dlsym(library, setter)))
            set(&DiscardJackMessage);
    return true;
}

#else

bool SilenceJackMessages() noexcept
{
    return false;
}

#endif

} // namespace qel
