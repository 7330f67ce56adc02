/*
 * Turns a sample file or a raw buffer into a unit-energy mono impulse and runs it through a
 * segmented convolution engine. LoadImpulse extracts channel 0 and hands it to SetImpulse, which
 * resamples, normalises and builds the engine that Process and Reset use. Prepare must come before
 * either, since its rate and channel count shape the engine.
 */
#include "effects/support/IRConvolver.h"

#include "dsp/ResampleSignal.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel
{

IRConvolver& IRConvolver::operator=(const IRConvolver& other) noexcept
{
    // Without this check, self-assignment would drop the object's own engine.
    if (this != &other)
    {
        targetRate = other.targetRate;
        channelCount = other.channelCount;
        engine.reset();
    }
    return *this;
}

void IRConvolver::Prepare(std::uint32_t channels, float sampleRate) noexcept
{
    channelCount = channels;
    targetRate = sampleRate;
}

bool IRConvolver::LoadImpulse(const Path& path)
{
    SampleRef* const reference = SampleRef::Get(path, SampleRef::memoryMode);
    if (reference == nullptr)
        return false;
    bool built = false;
    // The sample is fetched only once the reference reports itself loaded.
    const MemorySample* memory = reference->IsLoaded() ? reference->GetMemorySample() : nullptr;
    if (memory != nullptr)
    {
        const SampleProperties& properties = reference->GetProperties();
        const std::uint32_t frames = properties.GetFrameCount();
        const std::uint32_t channels = std::max(properties.GetChannelCount(), 1u);
        // The reader delivers frames x channels interleaved values; channel 0 is the impulse.
        std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels, 0.0f);
        if (frames > 0)
            memory->ReadFrames(0, interleaved.data(), frames);
        std::vector<float> first(frames);
        // Picks channel 0 of each frame: in a stereo file, frame 3 is read from index 6.
        for (std::uint32_t i = 0; i < frames; ++i)
            first[i] = interleaved[static_cast<std::size_t>(i) * channels];
        built = SetImpulse(first.data(), frames, properties.GetSampleRate());
    }
    // Released only after SetImpulse has finished with the copied samples and the properties.
    SampleRef::Release(reference, SampleRef::memoryMode);
    return built;
}

bool IRConvolver::SetImpulse(const float* samples, std::uint32_t frames, float sourceRate)
{
    // Rates are cut to whole hertz. A NaN rate fails the comparison, becomes 0 and is refused
    // below.
    const auto from = sourceRate >= 1.0f ? static_cast<std::uint32_t>(sourceRate) : 0u;
    const auto to = targetRate >= 1.0f ? static_cast<std::uint32_t>(targetRate) : 0u;
    if (samples == nullptr || frames == 0 || from == 0 || to == 0 || channelCount == 0)
        return false;
    std::vector<float> impulse;
    ResampleSignal(from, to, frames, samples, impulse);
    float energy = 0.0f;
    for (const float v : impulse)
        energy += v * v;
    // The negated comparison also catches a NaN energy.
    if (impulse.empty() || !(energy > 0.0f) || !std::isfinite(energy))
        return false;
    // Example: samples 3 and 4 have energy 25, so the scale is 0.2 and the result 0.6 and 0.8,
    // whose squares sum to 1.
    const float scale = 1.0f / std::sqrt(energy);
    for (float& v : impulse)
        v *= scale;
    // Every channel points at the same impulse data.
    const std::vector<const float*> pointers(channelCount, impulse.data());
    engine = ConvolutionEngine::CreateSegmented(channelCount, static_cast<std::uint32_t>(impulse.size()),
                                                pointers.data(), 8, 13, false, false);
    return engine != nullptr;
}

void IRConvolver::Process(float* const* outputs, const float* const* inputs, std::uint32_t frames) noexcept
{
    // When inputs and outputs are the same arrays, having no engine leaves the signal dry.
    if (engine != nullptr)
        engine->Process(outputs, inputs, frames);
}

void IRConvolver::Reset() noexcept
{
    if (engine != nullptr)
        engine->Reset();
}

} // namespace qel
