#include "engine/element/AudioThreadMeterHold.h"

#include "plugin/bus/MonitoringHelper.h"

#include <juce_events/juce_events.h>

namespace qel
{

class AudioThreadMeterHold::Poster final : public juce::AsyncUpdater
{
public:
    explicit Poster(AudioThreadMeterHold& owner) : hold(owner) {}
    ~Poster() override { cancelPendingUpdate(); }

    void handleAsyncUpdate() override { hold.ReleaseRetired(); }

private:
    AudioThreadMeterHold& hold;
};

AudioThreadMeterHold::AudioThreadMeterHold() : poster(std::make_unique<Poster>(*this))
{
}

AudioThreadMeterHold::~AudioThreadMeterHold()
{
    poster->cancelPendingUpdate();
    ReleaseAll();
}

void AudioThreadMeterHold::Done() noexcept
{
    if (held == nullptr || held.use_count() > 1)
        return;

    // Only this hold keeps the meter: no reader wants it any more. A reader that asks for the
    // meter again meanwhile gets it alive from the weak reference; the message thread then only
    // drops the handed-over reference.
    if (retiredFull.load(std::memory_order_acquire))
        return;

    retired = std::move(held);
    retiredFull.store(true, std::memory_order_release);
    poster->triggerAsyncUpdate();
}

void AudioThreadMeterHold::ReleaseRetired() noexcept
{
    if (! retiredFull.load(std::memory_order_acquire))
        return;

    retired.reset();
    retiredFull.store(false, std::memory_order_release);
}

void AudioThreadMeterHold::ReleaseAll() noexcept
{
    ReleaseRetired();
    held.reset();
}

} // namespace qel
