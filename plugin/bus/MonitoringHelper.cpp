#include "plugin/bus/MonitoringHelper.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/VectorOps.h"

namespace qel
{

MonitoringHelper::MonitoringHelper(LayoutQuery query, MonitoringTap whichTap)
    : layoutOfOutput(std::move(query)), tap(whichTap)
{
}

MonitoringHelper::~MonitoringHelper()
{
    while (! buses.empty())
        buses.pop_back();
}

//==================================================================================================
// Owner side

void MonitoringHelper::SetSampleRate(float rate)
{
    sampleRate = rate;
    capacity = rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0;

    for (std::uint32_t i = 0; i < buses.size(); ++i)
        if (buses[i]->useCount.load(std::memory_order_relaxed) != 0)
            InitBusCapture(i);
}

void MonitoringHelper::SetNumBuses(std::uint32_t count)
{
    while (buses.size() > count)
        buses.pop_back();

    while (buses.size() < count)
        buses.push_back(std::make_unique<BusCapture>());
}

void MonitoringHelper::ResetBus(std::uint32_t index) noexcept
{
    if (index < buses.size())
        buses[index]->useCount.store(0, std::memory_order_relaxed);
}

void MonitoringHelper::DetachOwner()
{
    const ScopedSpinLock hold(lock);
    layoutOfOutput = nullptr;
}

void MonitoringHelper::InitBusCapture(std::uint32_t index)
{
    BusCapture& bus = *buses[index];
    bus.writeIndex.store(0, std::memory_order_relaxed);
    bus.layout = layoutOfOutput ? layoutOfOutput(index) : ChannelSetType::Empty;

    auto ring = std::make_unique<std::vector<std::vector<float>>>(GetChannelCount(bus.layout),
                                                                  std::vector<float>(capacity, 0.0f));
    bus.ring = std::move(ring);
    bus.silentRun = capacity;
    bus.allSilent.store(true, std::memory_order_relaxed);
}

//==================================================================================================
// Reader side

void MonitoringHelper::AcquireBus(std::uint32_t index)
{
    if (index >= buses.size())
        return;

    BusCapture& bus = *buses[index];
    if (bus.useCount.load(std::memory_order_relaxed) == 0)
    {
        const ScopedSpinLock hold(lock);
        InitBusCapture(index);
    }
    bus.useCount.fetch_add(1, std::memory_order_relaxed);
}

void MonitoringHelper::ReleaseBus(std::uint32_t index)
{
    if (index >= buses.size())
        return;

    std::unique_ptr<std::vector<std::vector<float>>> freed;
    {
        const ScopedSpinLock hold(lock);
        BusCapture& bus = *buses[index];
        if (bus.useCount.fetch_sub(1, std::memory_order_relaxed) == 1)
            freed = std::move(bus.ring);
    }
    // The ring is detached under the lock and freed outside it.
}

bool MonitoringHelper::IsBusEnabled(std::uint32_t index) const noexcept
{
    return index < buses.size() && buses[index]->useCount.load(std::memory_order_relaxed) != 0;
}

std::uint32_t MonitoringHelper::GetNumChannels(std::uint32_t index) const noexcept
{
    return index < buses.size() ? GetChannelCount(buses[index]->layout) : 0;
}

void MonitoringHelper::GetPeak(std::uint32_t index, float* values) const noexcept
{
    if (index >= buses.size())
        return;

    const BusCapture& bus = *buses[index];
    const std::uint32_t numChannels = GetChannelCount(bus.layout);
    const auto window = static_cast<std::uint32_t>(sampleRate * 0.05f);

    if (bus.allSilent.load(std::memory_order_relaxed) || window == 0 || bus.ring == nullptr || capacity == 0)
    {
        std::fill_n(values, numChannels, 0.0f);
        return;
    }

    const std::uint32_t length = std::min(window, capacity);
    for (std::uint32_t c = 0; c < numChannels; ++c)
    {
        const std::vector<float>& samples = (*bus.ring)[c];
        const std::uint32_t end = bus.writeIndex.load(std::memory_order_acquire);
        std::uint32_t position = (end + capacity - length) % capacity;

        float peak = 0.0f;
        for (std::uint32_t k = 0; k < length; ++k)
        {
            peak = std::max(peak, std::fabs(samples[position]));
            position = position + 1 == capacity ? 0 : position + 1;
        }
        values[c] = peak;
    }
}

//==================================================================================================
// Audio thread

void MonitoringHelper::Capture(std::uint32_t index, std::uint32_t frames, const float* const* channels,
                               bool silent) noexcept
{
    const ScopedTrySpinLock hold(lock);
    if (! hold.IsLocked() || index >= buses.size())
        return;

    BusCapture& bus = *buses[index];
    if (bus.useCount.load(std::memory_order_relaxed) == 0 || bus.ring == nullptr || capacity == 0)
        return;

    if (silent)
    {
        // Once a whole ring of zeros is recorded, further silence changes nothing.
        if (bus.allSilent.load(std::memory_order_relaxed))
            return;

        bus.silentRun += frames;
        if (bus.silentRun >= capacity)
            bus.allSilent.store(true, std::memory_order_relaxed);
    }
    else
    {
        bus.silentRun = 0;
        bus.allSilent.store(false, std::memory_order_relaxed);
    }

    if (frames != 0)
        WriteBlock(bus, frames, channels, silent);
}

void MonitoringHelper::WriteBlock(BusCapture& bus, std::uint32_t frames, const float* const* channels,
                                  bool silent) noexcept
{
    std::vector<std::vector<float>>& ring = *bus.ring;
    const auto numChannels = static_cast<std::uint32_t>(ring.size());

    std::uint32_t sourceOffset = 0;
    while (frames > 0)
    {
        const std::uint32_t position = bus.writeIndex.load(std::memory_order_relaxed);
        const std::uint32_t chunk = std::min(capacity - position, frames);

        for (std::uint32_t c = 0; c < numChannels; ++c)
        {
            if (silent || channels == nullptr)
                VecClear(chunk, ring[c].data() + position);
            else
                VecCopy(chunk, channels[c] + sourceOffset, ring[c].data() + position);
        }

        // Published after the samples: readers take the index, then read behind it.
        bus.writeIndex.store((position + chunk) % capacity, std::memory_order_release);
        sourceOffset += chunk;
        frames -= chunk;
    }
}

} // namespace qel
