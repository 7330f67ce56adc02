// Filter effects load their parameters, old parameter defaults and old type names from element
// XML in presets, programs and host state. The first input byte chooses the layout (odd: the
// legacy layout) and the filter type (the rest of the byte indexes the built rows of the filter
// type table); the rest is the XML text, whose root element the effect loads. The text is also
// read as a typed "Freq" value and a typed VCF-20 "Reference Voltage".
//
// Checked: nothing crashes, and the loaded effect renders finite audio from finite input.
// Seeds (one per kind of document): fuzz/corpus/fuzz_filter_xml/, e.g.
//   scripts/fuzz fuzz_filter_xml 600 -max_len=512

#include "effects/filters/FilterElementTypes.h"
#include "effects/filters/FilterParameters.h"
#include "effects/filters/FilterTypeTable.h"
#include "effects/filters/MS20Filter.h"
#include "EffectXmlRender.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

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
    static const bool registered = [] {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterFilterElementTypes });
        return true;
    }();
    (void) registered;

    std::vector<const char*> built;
    for (const auto& row : qel::GetFilterTypes())
        if (row.registration != nullptr)
            built.push_back(row.typeName);
    const int version = (data[0] & 1) != 0 ? qel::ElementLoadContext::legacyLayout : qel::ElementLoadContext::currentLayout;
    const char* type = built[static_cast<std::size_t>(data[0] >> 1) % built.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    float typed = 0.0f;
    const auto* freq = qel::ParameterRegistry::GetInstance().FindFloat(qel::RegisterFilterParameters().freq);
    if (freq->TextToValue(nullptr, qel::String(text.c_str()), typed) && ! std::isfinite(typed))
        std::abort();

    const auto* volts = qel::ParameterRegistry::GetInstance().FindFloat(qel::MS20Filter::Ids().referenceVoltage);
    if (volts->TextToValue(nullptr, qel::String(text.c_str()), typed) && ! std::isfinite(typed))
        std::abort();

    std::shared_ptr<qel::BasicProcessingElement> effect;
    if (! fuzz::LoadEffectXml(type, text, version, effect))
        return 0;
    if (effect == nullptr)
        std::abort();
    fuzz::RenderAndCheckFinite(*effect);
    return 0;
}
