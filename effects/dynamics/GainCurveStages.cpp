/*
 * Two independent sliding-window stages, one yielding a maximum and the other a mean, each taking
 * and returning one value per Push. Reserve has to come first, because it sizes the ring that the
 * other methods work in.
 */
#include "effects/dynamics/GainCurveStages.h"

#include <algorithm>

namespace qel
{

void SlidingMaximum::Reserve(std::uint32_t capacity)
{
    // The spare slot also keeps the upper limit in SetWindow at 1 or more.
    ring.assign(std::max(capacity, 1u) + 1, Entry{0, 0.0f});
    window = std::clamp(window, 1u, std::max(capacity, 1u));
    Clear();
}

void SlidingMaximum::SetWindow(std::uint32_t frames) noexcept
{
    window = std::clamp(frames, 1u, static_cast<std::uint32_t>(ring.size() - 1));
}

void SlidingMaximum::Clear() noexcept
{
    head = 0;
    count = 0;
    frame = 0;
}

float SlidingMaximum::Push(float value) noexcept
{
    const auto size = static_cast<std::uint32_t>(ring.size());
    const auto at = [&](std::uint32_t i) -> Entry& { return ring[(head + i) % size]; };
    // A smaller value in front of a newer, larger one can never be the maximum again. With a
    // window of 3, pushing 5, 3, 4 leaves 5, 4; the next push, 1, expires the 5 and returns 4.
    while (count > 0 && at(count - 1).value < value)
        --count;
    if (count > 0)
        while (count > 0 && frame >= at(0).frame + window)
        {
            head = (head + 1) % size;
            --count;
        }
    at(count) = Entry{frame, value};
    ++count;
    ++frame;
    return at(0).value;
}

void MovingAverage::Reserve(std::uint32_t capacity)
{
    ring.clear();
    ring.reserve(std::max(capacity, 1u));
    Clear();
}

void MovingAverage::Clear() noexcept
{
    ring.clear();
    index = 0;
    sum = 0.0;
}

void MovingAverage::SetLength(std::uint32_t length) noexcept
{
    length = std::clamp(length, 1u, static_cast<std::uint32_t>(ring.capacity()));
    const auto n = static_cast<std::uint32_t>(ring.size());
    if (n == length)
        return;
    if (n == 0)
    {
        ring.assign(length, 0.0f); // within the reserved capacity: no allocation
        sum = 0.0;
        index = 0;
        return;
    }
    // Four entries with mean 2 have the sum 8; growing to six makes it 12, matched by two inserted
    // entries of 2.
    sum = sum * static_cast<double>(length) / static_cast<double>(n);
    if (n < length)
    {
        const auto mean = static_cast<float>(sum / static_cast<double>(length));
        ring.insert(ring.begin() + index, length - n, mean);
        return;
    }
    ring.resize(length);
    index %= length;
}

float MovingAverage::Push(float value) noexcept
{
    // Without a length set there is nothing to average, and the division below would be by zero.
    if (ring.empty())
        return value;
    const float replaced = ring[index];
    ring[index] = value;
    index = index + 1 == ring.size() ? 0 : index + 1;
    sum += static_cast<double>(value) - static_cast<double>(replaced);
    return static_cast<float>(sum * (1.0 / static_cast<double>(ring.size())));
}

} // namespace qel
