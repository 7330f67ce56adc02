#include "engine/synth/Program.h"

#include <algorithm>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/ImplicitSources.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"

QEL_REGISTER_ELEMENT(Program, &qel::ElementTypeRegistration::CreateDefault<qel::Program>)

namespace qel
{

namespace
{
Program::ParameterIds RegisterProgramParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    Program::ParameterIds ids;
    ids.streaming = registry.RegisterBool(
        ParameterDescription<bool>("Streaming", false, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.polyphony = registry.RegisterInt(ParameterDescription<int>(
        "Polyphony", Program::defaultPolyphony, 1, static_cast<int>(VoiceAllocator::defaultCapacity),
        ParameterUnit::Generic, 0, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.loopProgram = registry.RegisterBool(
        ParameterDescription<bool>("LoopProgram", false, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.programPath = registry.RegisterString(
        ParameterDescription<String>("ProgramPath", "", ParameterAccess::ReadWrite, ParameterScope::Element));

    ParameterDescription<float> memory("MemorySize", 0.0f, 100000.0f, ParameterUnit::Megabyte, 0,
                                       std::make_shared<LinearParameterMapper>(0.0f, 100000.0f),
                                       ParameterAccess::ReadOnly, ParameterScope::Element, 0.0f);
    memory.SetFlag(ParameterFlags::Saved, false);
    ids.memorySize = registry.RegisterFloat(memory);
    return ids;
}

[[maybe_unused]] const Program::ParameterIds& programParametersAtStart = Program::GetProgramParameterIds();

bool IsPerNoteSourceName(const String& name)
{
    return name == "@OrganPan" || name == "@Unison" || name == "@UnipolarUnison" || name == "@Random" ||
           name == "@UnipolarRandom";
}
} // namespace

const Program::ParameterIds& Program::GetProgramParameterIds()
{
    static const ParameterIds ids = RegisterProgramParameters();
    return ids;
}

Program::Program() : Program("Program", "Program") {}

Program::Program(const String& typeName, const String& instanceName) : BasicSynthElement(typeName, instanceName)
{
    BindSynthParameters(SynthParameters::Gain | SynthParameters::Pan | SynthParameters::DisplayName |
                        SynthParameters::OutputName | SynthParameters::Transpose);
    BindProgramParameters();
    SetAlias("Selected Layers", "Layer*");
}

Program::~Program()
{
    // The layers go with the synth children; nothing may point at them meanwhile.
    layers.clear();
}

void Program::BindProgramParameters()
{
    const ParameterIds& ids = GetProgramParameterIds();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.memorySize), *this, nullptr, &Program::GetMemorySize));
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.streaming), *this, &Program::SetStreaming, &Program::GetStreaming));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.loopProgram), *this, &Program::SetLoopProgram,
                                      &Program::GetLoopProgram));
    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.polyphony), *this, &Program::SetPolyphony, &Program::GetPolyphony));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.programPath), *this, &Program::SetProgramPath,
                                        &Program::GetProgramPath));

    AddParameters("Program", std::move(floats), std::move(bools), std::move(ints), std::move(strings));
}

//==================================================================================================
// Layers

void Program::AddLayer(std::shared_ptr<Layer> layer)
{
    if (layer == nullptr)
        return;
    if (layer->GetName().IsEmpty())
        layer->SetName(MakeUniqueChildName("Layer ", 1));

    Layer& added = *layer;
    {
        ScopedSpinLock guard(programLock);
        layers.reserve(layers.size() + 1);
        AddSynthChild(std::move(layer));
        layers.push_back(&added);
    }
    added.SetStreamingMode(streaming);
    added.SetVoiceLimit(polyphony);
    LayerAdded(this, &added);
}

void Program::RemoveLayer(Layer& layer)
{
    const auto it = std::find(layers.begin(), layers.end(), &layer);
    if (it == layers.end())
        return;

    std::shared_ptr<Element> keepAlive = layer.shared_from_this(); // the signal may look at it
    {
        ScopedSpinLock guard(programLock);
        layers.erase(it);
    }
    LayerRemoved(this, &layer);
    ScopedSpinLock guard(programLock);
    RemoveSynthChild(layer);
}

void Program::RemoveAllLayers(bool signal)
{
    while (! layers.empty())
    {
        Layer& layer = *layers.front();
        std::shared_ptr<Element> keepAlive = layer.shared_from_this();
        {
            ScopedSpinLock guard(programLock);
            layers.erase(layers.begin());
        }
        if (signal)
            LayerRemoved(this, &layer);
        ScopedSpinLock guard(programLock);
        RemoveSynthChild(layer);
    }
}

//==================================================================================================
// Parameters

void Program::SetStreaming(bool on)
{
    if (on == streaming)
        return;
    streaming = on;
    for (Layer* layer : layers)
    {
        layer->KillAllVoices();
        layer->SetStreamingMode(on);
    }
}

void Program::SetPolyphony(int voices)
{
    polyphony = std::max(voices, 1);
    for (Layer* layer : layers)
        layer->SetVoiceLimit(polyphony);
}

float Program::GetTotalTune() const noexcept
{
    float tune = GetTune();
    if (const BasicSynthElement* parent = GetSynthParent())
        tune += parent->GetTotalTune();
    return tune;
}

//==================================================================================================
// Element slots

ControlSignalSource* Program::FindModulationSource(const String& name, bool lock)
{
    const ImplicitSourceCreators& creators = GetImplicitSourceCreators();
    ImplicitSourceCreators::Creator creator = nullptr;
    if (IsPerNoteSourceName(name))
        creator = creators.perNote;
    else if (name.StartsWith("@VoiceParam"))
        creator = creators.voiceParameter;
    else if (name.StartsWith("@"))
        creator = creators.midiEvent;

    if (ControlSignalSource* source = FindOrCreateImplicitSource(*this, name, creator, lock))
        return source;
    return BasicSynthElement::FindModulationSource(name, lock);
}

void Program::GetModulationSourceNames(std::vector<String>& names)
{
    for (const char* name : {"@OrganPan", "@Unison", "@UnipolarUnison", "@Random", "@UnipolarRandom"})
        names.push_back(name);
    BasicSynthElement::GetModulationSourceNames(names);
}

void Program::SetParent(Element* newParent)
{
    BasicSynthElement::SetParent(newParent);
    part = dynamic_cast<Part*>(newParent);
}

void Program::Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept
{
    ScopedTrySpinLock guard(programLock);
    if (guard.IsLocked())
        BasicSynthElement::Process(context, numFrames, state);
}

bool Program::DropVoiceStatesOf(const Element& element, VoiceStateOwner owner)
{
    if (owner != VoiceStateOwner::Program)
        return false;
    for (Layer* layer : layers)
        layer->DropVoiceStates(element);
    return true;
}

//==================================================================================================
// XML

namespace program_xml
{
// The path of the program's background image, stored in the document in its stored form.
constexpr const char* backgroundImagePath = "BackgroundImagePath";
} // namespace program_xml

void Program::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    if (HasProperty(program_xml::backgroundImagePath))
    {
        // The stored form is the property's value only while the element is written.
        const ElementProperty previous = GetProperty(program_xml::backgroundImagePath);
        const Path image(previous.value.IsValid() ? previous.value.Get() : String());
        SetProperty(program_xml::backgroundImagePath,
                    ElementProperty(ToStoredReference(image, context).GetString(), previous.persistent));
        BasicSynthElement::SaveToXml(parent, context);
        SetProperty(program_xml::backgroundImagePath, previous);
    }
    else
    {
        BasicSynthElement::SaveToXml(parent, context);
    }
    tinyxml2::XMLElement* own = parent.LastChildElement();
    if (own == nullptr)
        return;
    for (Layer* layer : layers)
        if (layer->IsSaved())
            layer->SaveToXml(*own, context);
}

bool Program::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    RemoveAllLayers(true);
    bool ok = BasicSynthElement::LoadFromXml(xml, context, version);
    if (ok && HasProperty(program_xml::backgroundImagePath))
    {
        const ElementProperty stored = GetProperty(program_xml::backgroundImagePath);
        const Path image(stored.value.IsValid() ? stored.value.Get() : String());
        SetProperty(program_xml::backgroundImagePath,
                    ElementProperty(FromStoredReference(image, Path(context.baseFolder)).GetString(), stored.persistent));
    }

    // The samples below open in the program's mode from the start: a streaming program reads only
    // each sample's preload frames instead of whole files that would be reopened at once.
    const bool outerStreaming = context.streaming;
    const bool outerStreamingGiven = context.streamingGiven;
    context.streaming = streaming;
    context.streamingGiven = true;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement("Layer"); child != nullptr;
         child = child->NextSiblingElement("Layer"))
    {
        auto layer = std::make_shared<Layer>(String());
        // In the program's mode before its keygroups load, so that adding it reloads nothing.
        layer->SetStreamingMode(streaming);
        if (layer->LoadFromXml(*child, context, version))
            AddLayer(std::move(layer));
        else
            ok = false;
    }
    context.streaming = outerStreaming;
    context.streamingGiven = outerStreamingGiven;
    return ok;
}

} // namespace qel
