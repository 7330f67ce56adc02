// Impulse response files (WAV, AIFF, FLAC) come with downloaded rooms and user folders. The input
// is the file; the first byte picks its extension. Whatever it holds, loading it into a prepared
// sampled reverb either keeps the previous impulse with an error or builds an engine whose
// output stays finite.

#include "effects/delay-reverb/SampledReverb.h"
#include "engine/element/Error.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleRef.h"
#include "plugin/bus/Bus.h"
#include "vfs/VFSHolder.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
constexpr std::uint32_t blockFrames = 256;

class QuietReverb : public qel::SampledReverb
{
public:
    void ReportError(std::unique_ptr<qel::Error>) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > (8u << 20))
        return 0;

    static const bool installed = [] {
        qel::InstallSampleReaderHooks();
        qel::VFSHolder::GetInstance().MountNativeRoot();
        return true;
    }();
    (void) installed;
    static const juce::File folder = [] {
        const juce::File made = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                    .getChildFile("fuzz_impulse_" + juce::String(static_cast<int>(getpid())));
        made.createDirectory();
        std::atexit([] {
            juce::File::getSpecialLocation(juce::File::tempDirectory)
                .getChildFile("fuzz_impulse_" + juce::String(static_cast<int>(getpid())))
                .deleteRecursively();
        });
        return made;
    }();

    static const char* const extensions[] = { ".wav", ".aif", ".flac" };
    const juce::File file = folder.getChildFile(juce::String("impulse") + extensions[data[0] % 3]);
    if (! file.replaceWithData(data + 1, size - 1))
        std::abort();

    std::array<std::vector<float>, 2> channels { std::vector<float>(blockFrames), std::vector<float>(blockFrames) };
    std::array<float*, 2> table { channels[0].data(), channels[1].data() };
    qel::Bus bus(qel::ChannelSetType::Stereo, 0, table.data());
    auto reverb = std::make_shared<QuietReverb>();
    reverb->Prepare(blockFrames, 48000.0f);
    reverb->InitOutputBus(0, &bus);
    reverb->LoadImpulse(qel::Path(qel::String(file.getFullPathName().toRawUTF8())));
    reverb->WaitForRebuild();

    // A unit impulse through whatever engine was built.
    channels[0][0] = 1.0f;
    channels[1][0] = 1.0f;
    qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    qel::EventBuffer events;
    bus.SetBuffers(table.data());
    bus.SetNumFrames(blockFrames);
    reverb->ProcessEvents(context, events, blockFrames);
    reverb->Render(context, blockFrames);
    for (const auto& channel : channels)
        for (const float value : channel)
            if (! std::isfinite(value))
                std::abort();
    return 0;
}
