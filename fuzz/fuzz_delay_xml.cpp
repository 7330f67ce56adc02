// The delays load their parameters, old attribute names ("WetMix", "Filter", "Spread", the
// "Buzz..." names, "BeatRepeat::Time") and the older ModDepth unit from element XML in presets,
// programs and host state. The first input byte chooses the layout (odd: the legacy layout;
// even: the current one, whose version attribute the text may carry) and the delay type (the
// rest of the byte indexes the list below); the rest is the XML text, whose root element the
// delay loads.
//
// Checked: nothing crashes, and the loaded delay renders finite audio from finite input.
// Seeds (one per type): fuzz/corpus/fuzz_delay_xml/, e.g.
//   scripts/fuzz fuzz_delay_xml 600 -max_len=512

#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "EffectXmlRender.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/parameters/ElementFactory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const bool registered = [] {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterDelayReverbElementTypes });
        return true;
    }();
    (void) registered;
    static constexpr std::array<const char*, 10> types { "SimpleDelay", "StereoDelay", "TrackDelay", "FatDelay",
                                                          "PingPongDelay", "FxDelay", "DualDelay", "BeatRepeat",
                                                          "Buzz", "TapeEcho" };

    const int version = (data[0] & 1) != 0 ? qel::ElementLoadContext::legacyLayout : qel::ElementLoadContext::currentLayout;
    const char* const type = types[static_cast<std::size_t>(data[0] >> 1) % types.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::shared_ptr<qel::BasicProcessingElement> effect;
    if (! fuzz::LoadEffectXml(type, text, version, effect) || effect == nullptr)
        return 0;
    fuzz::RenderAndCheckFinite(*effect);
    return 0;
}
