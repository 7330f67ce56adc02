#include "engine/units/ClickSounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"

namespace qel
{

namespace
{
// The shape of one click: a damped pair of partials over a short noise burst (a wood-block
// colour), a 16-sample attack ramp and a fade over the last 5 ms so the sound ends at 0.
struct ClickVoice
{
    double frequency;  // Hz of the lower partial; the upper one sits at 2.76 times it
    double decay;      // seconds for the partials to fall by 1/e
    double noiseDecay; // seconds for the burst to fall by 1/e
    double level;      // peak of the partials
};

float ClickSample(const ClickVoice& v, std::uint32_t frame, std::uint32_t frames, std::uint32_t& noise) noexcept
{
    constexpr double rate = ClickSounds::sampleRate;
    const double t = frame / rate;
    const double tone = std::sin(2.0 * std::numbers::pi * v.frequency * t)
                        + 0.35 * std::sin(2.0 * std::numbers::pi * 2.76 * v.frequency * t);
    noise = noise * 1664525u + 1013904223u; // a fixed sequence: the clicks are the same every run
    const double burst = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * std::exp(-t / v.noiseDecay);
    double value = v.level * (tone * std::exp(-t / v.decay) / 1.35 + 0.3 * burst);
    const double attack = std::min(1.0, frame / 16.0);
    const std::uint32_t fadeFrames = static_cast<std::uint32_t>(0.005 * rate);
    const double fade = frame + fadeFrames >= frames ? static_cast<double>(frames - 1 - frame) / fadeFrames : 1.0;
    value *= attack * fade;
    return static_cast<float>(std::clamp(value, -1.0, 1.0));
}
} // namespace

std::shared_ptr<SampleRef> ClickSounds::Make(Kind kind)
{
    const bool isBar = kind == bar;
    const std::uint32_t frames = isBar ? barFrames : beatFrames;
    const ClickVoice voice = isBar ? ClickVoice{1760.0, 0.018, 0.002, 0.8} : ClickVoice{1175.0, 0.022, 0.002, 0.55};

    SampleProperties properties;
    properties.SetName(isBar ? "bar" : "beat");
    properties.SetFilePath(isBar ? "*bar" : "*beat");
    properties.SetChannelCount(1);
    properties.SetFrameCount(frames);
    properties.SetSampleRate(sampleRate);
    properties.SetBitsPerSample(24);
    std::unique_ptr<MemorySample> sample = MemorySample::Create(properties);
    auto* data = static_cast<float*>(sample->GetFirstFrame()); // 24-bit shapes are held as float
    std::uint32_t noise = isBar ? 0x2545F491u : 0x9E3779B9u;
    for (std::uint32_t k = 0; k < frames; ++k)
        data[k] = ClickSample(voice, k, frames, noise);
    sample->UpdateGuardFrames();
    return std::make_shared<SampleRef>(std::move(sample));
}

} // namespace qel
