#include "effects/delay-reverb/ImpulseSampleReading.h"

#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "foundation/SampleConversion.h"

namespace qel
{

RawImpulse ReadImpulseSample(const Path& path)
{
    RawImpulse loaded;
    // The frames are copied out, so the sample's own memory is released at once.
    SampleRef* reference = SampleRef::Get(path, SampleRef::memoryMode);
    const MemorySample* memory = reference->IsLoaded() ? reference->GetMemorySample() : nullptr;
    if (memory != nullptr)
    {
        const SampleProperties& properties = reference->GetProperties();
        const std::uint32_t channels = properties.GetChannelCount();
        const std::uint32_t frames = properties.GetFrameCount();
        loaded.sampleRate = properties.GetSampleRate();
        loaded.trueStereo = properties.IsStereoPair() && channels == 4;
        loaded.channels.assign(channels, std::vector<float>(frames, 0.0f));
        std::vector<float*> pointers;
        for (auto& ch : loaded.channels)
            pointers.push_back(ch.data());
        if (channels > 0 && frames > 0 && memory->GetFirstFrame() != nullptr)
        {
            if (memory->HoldsInt16())
                DeinterleaveInt16ToFloat(static_cast<const std::int16_t*>(memory->GetFirstFrame()), pointers.data(),
                                         channels, frames);
            else
                DeinterleaveChannels(channels, frames, static_cast<const float*>(memory->GetFirstFrame()),
                                     pointers.data());
        }
    }
    SampleRef::Release(reference, SampleRef::memoryMode);
    return loaded;
}

} // namespace qel
