/*
 * Stores recent samples in one array per channel, with the history region first and a single write
 * position shared by the channels. The sizing methods replace the arrays, and SetLength carries
 * the history across; Append and WriteCircular copy blocks in at the position and advance it.
 * DataTail1D keeps the same layout in one array but has no write methods, so its owner writes
 * through GetData and moves the position itself.
 */
#include "dsp/DataTail.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cassert>

namespace qel
{

void DataTail::Allocate(int channels, std::uint32_t setupValue_, int length_, int extra_, bool clear)
{
    channelCount = std::max(0, channels);
    setupValue = setupValue_;
    extra = std::max(0, extra_);
    length = length_ + extra < 1 ? 1 : std::max(1, length_);
    // Fresh vectors are always zeroed: clear only decides whether the caller relies on it.
    (void) clear;
    // Capacity() reads extra and length, so both must be set before this.
    data.assign(std::size_t(channelCount), std::vector<float>(std::size_t(Capacity()), 0.0f));
}

void DataTail::Setup(int channels, std::uint32_t setupValue_, int length_)
{
    Allocate(channels, setupValue_, length_, 0, true);
}

void DataTail::EnsureLength(int n)
{
    if (length < n)
        SetLength(n);
}

void DataTail::Clear() noexcept
{
    position = extra;
    for (auto& channel : data)
        std::fill(channel.begin(), channel.end(), 0.0f);
}

void DataTail::SetLength(int n)
{
    if (n + extra <= 0)
        n = 1;
    if (extra == 0)
    {
        // With no history there is nothing to save, and Allocate leaves the position alone, so it
        // is rewound here.
        Allocate(channelCount, setupValue, n, 0, true);
        position = 0;
        return;
    }
    // Allocate discards the old arrays, so the history is copied out first. With extra 2, {1, 2,
    // 3, 4, 5} set to length 4 becomes {1, 2, 0, 0, 0, 0}, position 2.
    std::vector<std::vector<float>> kept(static_cast<std::size_t>(channelCount));
    for (std::size_t c = 0; c < kept.size(); ++c)
        kept[c].assign(data[c].begin(), data[c].begin() + extra);
    Allocate(channelCount, setupValue, n, extra, true);
    for (std::size_t c = 0; c < kept.size(); ++c)
        std::copy(kept[c].begin(), kept[c].end(), data[c].begin());
    position = extra;
}

void DataTail::Append(const float* const* inputs, int n, int offset) noexcept
{
    if (n <= 0)
        return;
    assert(position >= 0 && position + n <= Capacity());
    const int count = std::min(n, Capacity() - std::clamp(position, 0, Capacity()));
    if (count > 0)
        for (int c = 0; c < channelCount; ++c)
            VecCopy(std::uint32_t(count), inputs[c] + offset, data[std::size_t(c)].data() + position);
    position += n;
}

void DataTail::WriteCircular(const float* const* inputs, int n, int offset) noexcept
{
    const int ring = Capacity();
    if (n <= 0)
        return;
    assert(n <= ring && position >= 0 && position <= ring);
    n = std::min(n, ring);
    position = std::clamp(position, 0, ring);
    if (position + n > ring)
    {
        // In a ring of 8 at position 6, five values split into 2 at the end and 3 at the start,
        // leaving position 3. A position equal to the ring's size makes first 0, so the whole
        // block goes to the start.
        const int first = ring - position;
        const int rest = n - first;
        for (int c = 0; c < channelCount; ++c)
        {
            float* channel = data[std::size_t(c)].data();
            VecCopy(std::uint32_t(first), inputs[c] + offset, channel + position);
            VecCopy(std::uint32_t(rest), inputs[c] + offset + first, channel);
        }
        position = rest;
    }
    else
    {
        for (int c = 0; c < channelCount; ++c)
            VecCopy(std::uint32_t(n), inputs[c] + offset, data[std::size_t(c)].data() + position);
        position += n;
    }
}

// length is declared before data, so it is already initialised when it sizes the array.
DataTail1D::DataTail1D(int n) : length(n < 2 ? 1 : n), data(std::size_t(length), 0.0f)
{
}

void DataTail1D::Setup(int, std::uint32_t, int length_)
{
    length = std::max(1, length_);
    extra = 0;
    data.assign(std::size_t(length), 0.0f);
    Clear();
}

void DataTail1D::EnsureLength(int n)
{
    if (length < n)
        SetLength(n);
}

void DataTail1D::Clear() noexcept
{
    Fill(0.0f);
}

void DataTail1D::Fill(float value) noexcept
{
    position = extra;
    std::fill(data.begin(), data.end(), value);
}

void DataTail1D::SetLength(int n)
{
    if (n + extra < 1)
        n = 1;
    // Saved first because assign overwrites the whole array.
    std::vector<float> kept(data.begin(), data.begin() + extra);
    length = n;
    data.assign(std::size_t(extra + length), 0.0f);
    std::copy(kept.begin(), kept.end(), data.begin());
    position = extra;
}

} // namespace qel
