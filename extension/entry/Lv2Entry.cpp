// The LV2 library entry: the toolkit's LV2 client, whose activate does nothing, with activate
// handed on to the processor as a reset. An LV2 host activates an instance to start it afresh
// (Ardour deactivates and activates its plug-ins as an export starts), and LV2 itself has the
// plug-in forget what it played before. The build renames the client's own entry to
// qel_toolkit_lv2_descriptor; everything else of its descriptor is the client's, so the handle
// stays the client's for its state and instance-access users (the editor).

#undef lv2_descriptor // this file defines the library's entry under its own name

#include <lv2/core/lv2.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "extension/entry/PluginEntry.h"

extern "C" const LV2_Descriptor* qel_toolkit_lv2_descriptor(uint32_t index);

namespace qel::lv2_entry
{

/** A live instance's handle and the processor the client made for it. Lock-free: a host may
    activate one instance on its process thread while it makes or frees another. */
struct Instance
{
    std::atomic<LV2_Handle> handle { nullptr };
    std::atomic<juce::AudioProcessor*> processor { nullptr };
};

/** Instances beyond it play as the client alone has them: an activation does not reset them. */
constexpr std::size_t maxInstances = 256;
std::array<Instance, maxInstances> instances;
const LV2_Descriptor* toolkit = nullptr; // set once, before the first instance

Instance* Find(LV2_Handle handle) noexcept
{
    for (Instance& instance : instances)
        if (instance.handle.load(std::memory_order_acquire) == handle)
            return &instance;
    return nullptr;
}

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    (void) TakeProcessorMadeOnThisThread(); // nothing earlier is this instance's
    const LV2_Handle handle = toolkit->instantiate(toolkit, rate, bundle, features);
    juce::AudioProcessor* const processor = TakeProcessorMadeOnThisThread();
    if (handle == nullptr || processor == nullptr)
        return handle;
    for (Instance& instance : instances)
    {
        LV2_Handle free = nullptr;
        if (instance.handle.compare_exchange_strong(free, handle, std::memory_order_acq_rel))
        {
            // Before the host has the handle: nothing looks for it yet.
            instance.processor.store(processor, std::memory_order_release);
            break;
        }
    }
    return handle;
}

void Activate(LV2_Handle handle)
{
    toolkit->activate(handle);
    if (Instance* instance = Find(handle))
        if (juce::AudioProcessor* processor = instance->processor.load(std::memory_order_acquire))
            processor->reset();
}

void Cleanup(LV2_Handle handle)
{
    if (Instance* instance = Find(handle))
    {
        instance->processor.store(nullptr, std::memory_order_release);
        instance->handle.store(nullptr, std::memory_order_release);
    }
    toolkit->cleanup(handle);
}

} // namespace qel::lv2_entry

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    static const LV2_Descriptor descriptor = [] {
        namespace entry = qel::lv2_entry;
        entry::toolkit = qel_toolkit_lv2_descriptor(0);
        LV2_Descriptor own = *entry::toolkit;
        own.instantiate = &entry::Instantiate;
        own.activate = &entry::Activate;
        own.cleanup = &entry::Cleanup;
        return own;
    }();
    return index == 0 ? &descriptor : nullptr;
}
