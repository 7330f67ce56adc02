// Drive, lo-fi and modulation effects load their parameters, old attribute names and old layouts
// from element XML in presets, programs and host state. The first input byte chooses the layout
// (odd: the legacy layout) and the effect type (the rest of the byte indexes the registered types
// of those families, in the factory's order); the rest is the XML text, whose root element the
// effect loads. Filters have their own target (fuzz_filter_xml).
//
// Checked: nothing crashes, and the loaded effect renders finite audio from finite input.
// Seeds (one per kind of document): fuzz/corpus/fuzz_effect_xml/, e.g.
//   scripts/fuzz fuzz_effect_xml 600 -max_len=512

#include "effects/drive/DriveElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "EffectXmlRender.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/parameters/ElementFactory.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::vector<std::string> types = [] {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterDriveElementTypes, &qel::RegisterModulationEffectTypes });
        std::vector<std::string> names;
        for (const auto& name : qel::ElementFactory::Instance().GetTypeNames())
            names.emplace_back(name.CStr());
        return names;
    }();
    if (types.empty())
        std::abort();

    const int version = (data[0] & 1) != 0 ? qel::ElementLoadContext::legacyLayout : qel::ElementLoadContext::currentLayout;
    const std::string& type = types[static_cast<std::size_t>(data[0] >> 1) % types.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::shared_ptr<qel::BasicProcessingElement> effect;
    if (! fuzz::LoadEffectXml(type.c_str(), text, version, effect))
        return 0;
    if (effect == nullptr)
        return 0; // a registered type that is not an effect
    fuzz::RenderAndCheckFinite(*effect);
    return 0;
}
