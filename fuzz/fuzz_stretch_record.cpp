// The stored stretch analysis as found in sample files and imported programs: reading must
// refuse or accept without reading past the bytes, what is accepted must write back to the same
// bytes, and a voice playing over it must stay within the sample whatever the stored values are.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dsp/stretch/OmegaEngine.h"
#include "dsp/stretch/StretchRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qel::vARuzur;
    // The sample the record claims to describe, when its counts are small enough to build.
    std::uint32_t channels = 1, frames = 4000;
    if (size >= 36)
    {
        channels = std::uint32_t(data[24]) | std::uint32_t(data[25]) << 8;
        frames = std::uint32_t(data[32]) | std::uint32_t(data[33]) << 8 | std::uint32_t(data[34]) << 16;
        channels = std::clamp<std::uint32_t>(channels, 1, 2);
        frames = std::clamp<std::uint32_t>(frames, 1, 20000);
    }
    std::vector<std::vector<float>> source(channels, std::vector<float>(frames));
    std::vector<const float*> planar;
    for (auto& c : source)
    {
        for (std::size_t i = 0; i < c.size(); ++i)
            c[i] = float((i * 7919) % 2000) / 1000.0f - 1.0f;
        planar.push_back(c.data());
    }
    SampleDescription description { channels, frames, 44100.0f, nullptr, nullptr, planar.data() };

    StretchSettings settings;
    (void)ReadAnalysisSettings(data, size, settings);
    auto info = ReadAnalysisRecord(data, size, description);
    if (!info)
        return 0;
    // What is accepted writes back to a record that reads and writes back to the same bytes (the
    // first write may normalise flags and settings).
    std::vector<std::uint8_t> again(static_cast<std::size_t>(GetAnalysisRecordSize(*info)));
    WriteAnalysisRecord(*info, again.data(), 44100.0f);
    if (again.size() != size)
        std::abort();
    auto reread = ReadAnalysisRecord(again.data(), again.size(), description);
    if (!reread)
        std::abort();
    std::vector<std::uint8_t> third(again.size());
    WriteAnalysisRecord(*reread, third.data(), 44100.0f);
    if (third != again)
        std::abort();

    OmegaEngineImpl engine(256, 44100.0f, 0.0f);
    std::unique_ptr<StretchVoice> voice;
    engine.CreateVoice(voice, info.get(), 48000.0f);
    std::vector<std::vector<float>> out(channels, std::vector<float>(256));
    std::vector<float*> outputs;
    for (auto& c : out)
        outputs.push_back(c.data());
    for (float stretch : { 0.25f, 4.0f })
    {
        engine.Seek(voice.get(), frames / 3, true);
        engine.SetRegion(voice.get(), frames / 3, frames / 2, frames);
        engine.SetStretch(voice.get(), stretch);
        for (int block = 0; block < 8; ++block)
            engine.Render(voice.get(), info.get(), 256, outputs.data(), 0);
    }
    return 0;
}
