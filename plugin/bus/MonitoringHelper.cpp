#include "plugin/bus/MonitoringHelper.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace qel
{

namespace
{
// A reader retries a busy lock this often (yielding in between) before giving up for this poll.
// The audio thread holds it only for one block's copy; a reader building a ring holds it longer.
constexpr int readerLockAttempts = 64;

// Readers examine the ring after letting the lock go, while the audio thread goes on writing the
// samples ahead of them: each sample is one relaxed atomic access on both sides (a plain move on
// the targets we build for), so neither side ever reads a sample being written.
void StoreSample(float* where, float value) noexcept
{
    std::atomic_ref<float>(*where).store(value, std::memory_order_relaxed);
}

float LoadSample(const float* where) noexcept
{
    return std::atomic_ref<float>(*const_cast<float*>(where)).load(std::memory_order_relaxed);
}
} // namespace

MonitoringHelper::Ring::Ring(std::uint32_t channels, std::uint32_t ringCapacity, std::uint32_t levelWindow)
    : samples(std::size_t(channels) * ringCapacity, 0.0f),
      numChannels(channels),
      capacity(ringCapacity),
      window(levelWindow),
      silentRun(ringCapacity)
{
}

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
    std::vector<std::shared_ptr<Ring>> replaced;
    replaced.reserve(buses.size());
    {
        const ScopedSpinLock hold(lock);
        sampleRate = rate;
        capacity = rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0;

        for (std::uint32_t i = 0; i < buses.size(); ++i)
            if (buses[i]->useCount.load(std::memory_order_relaxed) != 0)
                replaced.push_back(InitBusCapture(i));
    }
    // The old rings are dropped here, outside the lock; a reader still holding one frees it later.
}

void MonitoringHelper::SetNumBuses(std::uint32_t count)
{
    std::vector<std::unique_ptr<BusCapture>> removed;
    {
        const ScopedSpinLock hold(lock);
        while (buses.size() > count)
        {
            removed.push_back(std::move(buses.back()));
            buses.pop_back();
        }

        while (buses.size() < count)
            buses.push_back(std::make_unique<BusCapture>());
    }
    // Freed from the last down, outside the lock.
    while (! removed.empty())
        removed.erase(removed.begin());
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

std::shared_ptr<MonitoringHelper::Ring> MonitoringHelper::InitBusCapture(std::uint32_t index)
{
    BusCapture& bus = *buses[index];
    const ChannelSetType layout = layoutOfOutput ? layoutOfOutput(index) : ChannelSetType::Empty;

    // Samples in 50 ms, truncated in single precision: 2,205 at 44,100 Hz, 0 below 20 Hz.
    const auto window = sampleRate > 0.0f ? static_cast<std::uint32_t>(sampleRate * 0.05f) : 0u;
    auto ring = std::make_shared<Ring>(GetChannelCount(layout), capacity, std::min(window, capacity));

    bus.layout.store(layout, std::memory_order_relaxed);
    std::swap(bus.ring, ring);
    return ring;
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
        std::shared_ptr<Ring> old;
        {
            const ScopedSpinLock hold(lock);
            old = InitBusCapture(index);
        }
    }
    bus.useCount.fetch_add(1, std::memory_order_relaxed);
}

void MonitoringHelper::ReleaseBus(std::uint32_t index)
{
    if (index >= buses.size())
        return;

    std::shared_ptr<Ring> freed;
    {
        const ScopedSpinLock hold(lock);
        BusCapture& bus = *buses[index];
        if (bus.useCount.fetch_sub(1, std::memory_order_relaxed) == 1)
            std::swap(freed, bus.ring);
    }
    // Detached under the lock, dropped outside it: a level reader that took the ring before keeps
    // it alive and frees it when done.
}

bool MonitoringHelper::IsBusEnabled(std::uint32_t index) const noexcept
{
    return index < buses.size() && buses[index]->useCount.load(std::memory_order_relaxed) != 0;
}

std::uint32_t MonitoringHelper::GetNumChannels(std::uint32_t index) const noexcept
{
    return index < buses.size() ? GetChannelCount(buses[index]->layout.load(std::memory_order_relaxed)) : 0;
}

bool MonitoringHelper::GetPeak(std::uint32_t index, float* values) const noexcept
{
    return ReadLevels(index, values, Level::Peak);
}

bool MonitoringHelper::GetRms(std::uint32_t index, float* values) const noexcept
{
    return ReadLevels(index, values, Level::Rms);
}

bool MonitoringHelper::ReadLevels(std::uint32_t index, float* values, Level level) const noexcept
{
    // Take our own reference to the ring under the lock, then read it without the lock: the
    // audio thread keeps writing meanwhile (a level over a half-written block is accepted), and a
    // ring released or rebuilt meanwhile stays alive until this reference goes.
    std::shared_ptr<const Ring> ring;
    {
        bool locked = false;
        for (int attempt = 0; attempt < readerLockAttempts && ! locked; ++attempt)
        {
            locked = lock.TryLock();
            if (! locked)
                std::this_thread::yield();
        }
        if (! locked)
            return false;

        if (index < buses.size())
            ring = buses[index]->ring;
        lock.Unlock();
    }

    if (ring == nullptr)
        return true;

    const std::uint32_t numChannels = ring->numChannels;
    const std::uint32_t window = ring->window;
    const std::uint32_t ringCapacity = ring->capacity;

    if (ring->allSilent.load(std::memory_order_acquire) || window == 0 || ringCapacity == 0)
    {
        std::fill_n(values, numChannels, 0.0f);
        return true;
    }

    for (std::uint32_t c = 0; c < numChannels; ++c)
    {
        const float* samples = ring->Channel(c);
        const std::uint32_t end = ring->writeIndex.load(std::memory_order_acquire);
        std::uint32_t position = (end + ringCapacity - window) % ringCapacity;

        float peak = 0.0f;
        float sumOfSquares = 0.0f;
        std::uint32_t left = window;
        while (left > 0)
        {
            // Chunks stop at the end of the ring and continue at its start.
            const std::uint32_t chunk = std::min(ringCapacity - position, left);
            const float* const first = samples + position;
            if (level == Level::Peak)
            {
                for (std::uint32_t k = 0; k < chunk; ++k)
                    peak = std::max(peak, std::fabs(LoadSample(first + k)));
            }
            else
            {
                float chunkSum = 0.0f;
                for (std::uint32_t k = 0; k < chunk; ++k)
                {
                    const float x = LoadSample(first + k);
                    chunkSum += x * x;
                }
                sumOfSquares += chunkSum;
            }
            position = position + chunk == ringCapacity ? 0 : position + chunk;
            left -= chunk;
        }

        values[c] = level == Level::Peak ? peak : std::sqrt(sumOfSquares * (1.0f / static_cast<float>(window)));
    }
    return true;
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
    // A plain pointer: the audio thread never owns a reference, so it never frees a ring.
    Ring* const ring = bus.ring.get();
    if (bus.useCount.load(std::memory_order_relaxed) == 0 || ring == nullptr || ring->capacity == 0)
        return;

    if (silent)
    {
        // Once a whole ring of zeros is recorded, further silence changes nothing.
        if (ring->allSilent.load(std::memory_order_relaxed))
            return;

        ring->silentRun += frames;
        if (ring->silentRun >= ring->capacity)
            ring->allSilent.store(true, std::memory_order_release);
    }
    else
    {
        ring->silentRun = 0;
        ring->allSilent.store(false, std::memory_order_release);
    }

    if (frames != 0)
        WriteBlock(*ring, frames, channels, silent);
}

void MonitoringHelper::WriteBlock(Ring& ring, std::uint32_t frames, const float* const* channels, bool silent) noexcept
{
    std::uint32_t sourceOffset = 0;
    while (frames > 0)
    {
        const std::uint32_t position = ring.writeIndex.load(std::memory_order_relaxed);
        const std::uint32_t chunk = std::min(ring.capacity - position, frames);

        for (std::uint32_t c = 0; c < ring.numChannels; ++c)
        {
            float* const destination = ring.Channel(c) + position;
            const float* const source = silent || channels == nullptr ? nullptr : channels[c] + sourceOffset;
            for (std::uint32_t k = 0; k < chunk; ++k)
                StoreSample(destination + k, source != nullptr ? source[k] : 0.0f);
        }

        // Published after the samples: readers take the index, then read behind it.
        ring.writeIndex.store((position + chunk) % ring.capacity, std::memory_order_release);
        sourceOffset += chunk;
        frames -= chunk;
    }
}

} // namespace qel
