#pragma once

// Helpers shared by the legacy multi and preset conversions, which build the same trees.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/element/ProcessingElement.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "import/NamedParameters.h"

namespace qel
{

// Named, not anonymous: the import sources are compiled together and have helpers of these names.
namespace legacy_build
{

using named_parameters::Connect;
using named_parameters::SetBool;
using named_parameters::SetFloat;
using named_parameters::SetInt;
using named_parameters::SetString;

/** Reports each element to the listener right after it is created. */
struct Reporter
{
    ElementLoadListener* listener;
    ElementLoadContext context;

    void operator()(Element& element)
    {
        if (listener != nullptr)
            (void) listener->OnElementLoad(element, context, 0);
    }
};

inline std::shared_ptr<ProcessingElement> CreateByType(const char* typeName)
{
    auto element = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create(typeName));
    if (element == nullptr)
        std::fprintf(stderr, "Legacy import: element type %s is not available, left out\n", typeName);
    return element;
}

/** A layer for a program or preset record, added to the program: muted when the record says so,
    its name as the display name when it has one, legato play mode (3) when the whole program
    plays in mode 1, and the record's portamento time. */
template <typename Record>
std::shared_ptr<Layer> AddLegacyLayer(Reporter& report, Program& program, const Record& record, int programPlayMode)
{
    auto layer = std::make_shared<Layer>(String());
    report(*layer);
    program.AddLayer(layer);
    SetBool(*layer, "Mute", record.mute > 0);
    if (! record.name.empty())
        SetString(*layer, "DisplayName", String(record.name));
    if (programPlayMode == 1)
        SetInt(*layer, "PlayMode", 3);
    SetFloat(*layer, "PortamentoTime", record.portamentoTime);
    return layer;
}

/** Creates a zone's keygroup in the layer: keys kept inside 0..127 (a reversed range turned round,
    as they index the layer's per-key tables), velocities inside 1..127, then the release trigger,
    gain, exclusive group (0: none) and pan. */
template <typename Zone>
std::shared_ptr<Keygroup> AddLegacyKeygroup(Reporter& report, Layer& layer, const Zone& zone, bool releaseTrigger,
                                            int exclusiveGroup)
{
    auto keygroup = std::dynamic_pointer_cast<Keygroup>(ElementFactory::Instance().Create("Keygroup"));
    if (keygroup == nullptr)
        keygroup = std::make_shared<Keygroup>("Keygroup");
    report(*keygroup);
    keygroup->SetFXPostGain(false);
    int lowKey = std::clamp(zone.lowKey, 0, 127);
    int highKey = std::clamp(zone.highKey, 0, 127);
    if (lowKey > highKey)
        std::swap(lowKey, highKey);
    keygroup->SetLowKey(lowKey);
    keygroup->SetHighKey(highKey);
    keygroup->SetLowVelocity(std::clamp(zone.lowVelocity, 1, 127));
    keygroup->SetHighVelocity(std::clamp(zone.highVelocity, 1, 127));
    layer.AddKeygroup(keygroup);

    if (releaseTrigger)
        SetInt(*keygroup, "TriggerMode", 1);
    SetFloat(*keygroup, "Gain", zone.gain);
    if (exclusiveGroup != 0)
        SetInt(*keygroup, "ExclusiveGroup", exclusiveGroup);
    SetFloat(*keygroup, "Pan", zone.pan);
    return keygroup;
}

inline void AddVelocityToAttack(DAHDSR& envelope, float amount)
{
    if (amount != 0.0f)
        Connect(envelope, "", "AttackTime", "@VoiceParam Velocity", -amount);
}

} // namespace legacy_build

} // namespace qel
