/*
 * Picks the element type of a memory sample from its properties and fixes the buffer's shape, on
 * which the reported memory use is based.
 */
#include "engine/sample/MemorySample.h"

#include "engine/sample/MemorySampleImpl.h"

namespace qel
{

// The counts come from the base's properties, since the parameter has already been moved from.
MemorySample::MemorySample(SampleProperties sampleProperties, std::size_t bytesPerValue)
    : Sample(std::move(sampleProperties)),
      channels(properties.GetChannelCount()),
      frames(properties.GetFrameCount()),
      valueBytes(bytesPerValue)
{
}

std::unique_ptr<MemorySample> MemorySample::Create(const SampleProperties& sampleProperties)
{
    if (sampleProperties.HoldsInt16())
        return std::make_unique<MemorySampleImpl<short>>(sampleProperties);
    return std::make_unique<MemorySampleImpl<float>>(sampleProperties);
}

double MemorySample::GetMemoryUsageMB() const noexcept
{
    return static_cast<double>(GetValueCount() * valueBytes) / (1024.0 * 1024.0);
}

} // namespace qel
