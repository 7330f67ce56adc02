#pragma once

#include "dsp/stretch/OmegaEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace qel::vARuzur::test
{

/** A mono or stereo planar sample the engine can read. */
struct PlanarSample
{
    std::vector<std::vector<float>> channels;
    std::vector<const float*> pointers;
    SampleDescription description;

    PlanarSample(std::vector<std::vector<float>> data, float rate) : channels(std::move(data))
    {
        for (const auto& c : channels)
            pointers.push_back(c.data());
        description.channels = std::uint32_t(channels.size());
        description.frames = std::uint32_t(channels[0].size());
        description.sampleRate = rate;
        description.planarData = pointers.data();
    }
};

inline std::vector<float> StretchTone(double frequency, double rate, int frames, float gain = 0.5f)
{
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[std::size_t(i)] = gain * float(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return x;
}

/** Renders a voice the way the oscillator does: blocks cut to the frames the engine reports
    left, until a block comes out short (or maxFrames). Channel 0. */
inline std::vector<float> StretchRenderToEnd(const OmegaEngine& engine, const SampleInfo& info, StretchVoice& voice,
    int block, int maxFrames)
{
    std::vector<float> out;
    std::vector<std::vector<float>> buffers(info.description.channels, std::vector<float>(std::size_t(block)));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    while (int(out.size()) < maxFrames)
    {
        const int c = int(std::clamp(engine.GetRemainingFrames(&voice), 0.0, double(block)));
        engine.Render(&voice, &info, c, pointers.data(), 0);
        out.insert(out.end(), buffers[0].begin(), buffers[0].begin() + c);
        if (c < block)
            break;
    }
    return out;
}

/** Mean frequency from upward zero crossings (interpolated) in [from, to). */
inline double StretchZeroCrossingFrequency(const std::vector<float>& x, double rate, std::size_t from, std::size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.size()); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    return crossings > 0 ? rate * crossings / (last - first) : 0.0;
}

} // namespace qel::vARuzur::test
