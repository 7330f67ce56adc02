/*
 * Fits one chorus and flanger model into the element framework; the two types share this code and
 * differ by a preset row and a set of breakpoint tables. Setters store a value and raise a flag,
 * and the next ProcessAudio turns the four user values into five model values through Map and
 * passes them on with ApplyMapping. The shared state owns its model and the reserve for voices,
 * and CloneInto lends one of those to a voice copy along with the values. ApplyPreset has to come
 * before ApplyMapping, because the preset writes every float parameter, including those five.
 */
#include "effects/modulation/ChorusFlanger.h"

#include "effects/modulation/ChorusFlangerModel.h"
#include "effects/modulation/ModulationEffectParameters.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace
{
// Serves both registrations below, so the type is chosen by name. Each type answers to two names;
// nullptr means the name is neither.
std::shared_ptr<qel::Element> CreateChorusFlanger(const qel::String& typeName)
{
    using qel::ChorusFlanger;
    if (typeName == qel::String("AnalogChorus") || typeName == qel::String("Chorus2"))
        return std::make_shared<ChorusFlanger>(ChorusFlanger::Type::chorus);
    if (typeName == qel::String("AnalogFlanger") || typeName == qel::String("Flanger2"))
        return std::make_shared<ChorusFlanger>(ChorusFlanger::Type::flanger);
    return nullptr;
}
} // namespace

QEL_REGISTER_ELEMENT(AnalogChorus, &CreateChorusFlanger)
QEL_REGISTER_ELEMENT(AnalogFlanger, &CreateChorusFlanger)

namespace qel
{

namespace
{
using modulation_parameters::RegisterFloat;
using Model = ChorusFlangerModel::ChorusFlangerModel;

ChorusFlanger::Ids RegisterAll()
{
    ChorusFlanger::Ids ids{};
    ids.speed = RegisterFloat("Speed", nullptr, 0.1f, 10.0f, ParameterUnit::Hertz, 2.0f);
    ids.width = RegisterFloat("Width", nullptr, 0.0f, 6.0f, ParameterUnit::Generic, 4.0f);
    ids.intensity = RegisterFloat("Intensity", nullptr, 0.0f, 6.0f, ParameterUnit::Generic, 3.0f);
    ids.transientEnhancement =
        RegisterFloat("TransientEnhancement", "Transient Enhancement", 0.0f, 10.0f, ParameterUnit::Generic, 2.0f);
    return ids;
}

// Nothing reads this reference: initialising it calls GetIds, so the parameters are registered at
// program start even when no element is built.
[[maybe_unused]] const ChorusFlanger::Ids& analogIdsRegisteredAtStart = ChorusFlanger::GetIds();

/** Four rising breakpoints, linear between them, held at both ends. */
struct Breakpoints
{
    float x[4];
    float y[4];

    [[nodiscard]] float operator()(float v) const noexcept
    {
        // The negated comparison also catches NaN and gives y[0]; a plain v <= x[0] would let NaN
        // through to the interpolation.
        if (! (v > x[0]))
            return y[0];
        if (v >= x[3])
            return y[3];
        // A value on an inner breakpoint belongs to the segment below it. In the chorus rate table
        // a speed of 1 lies between 0.5 and 2, so left is 1 and the result is 0.2 + 2.8 * 0.5 /
        // 1.5, about 1.13 Hz.
        const int left = v <= x[1] ? 0 : v <= x[2] ? 1 : 2;
        const float x0 = x[left], x1 = x[left + 1], y0 = y[left], y1 = y[left + 1];
        return x0 == x1 ? y0 : y0 + (y1 - y0) * (v - x0) / (x1 - x0);
    }
};

// Row 0 is the chorus, row 1 the flanger. The position in a row is the index given to
// SetFloatParameter, so the order must match the model's own numbering.
constexpr float presets[2][Model::floatCount] = {
    {0.924f, 2.143f, 0.0f, 10.3f, 2.0f, 0.7f, 0.0f, 3.0f, 0.1f, 0.365f, 0.036f, 0.0f, 20.0f, 0.1f, 0.0f, 0.0f,
     50000.0f, 2000.0f, 100.0f, 0.0f, 0.0f},
    {1.069f, 1.5777f, 0.0f, 6.802f, 2.0f, 0.3f, 0.0f, 2.8f, 0.1f, 0.8f, 0.1f, 0.0f, 0.1f, 0.1f, 0.0f, 0.0f,
     16858.0f, 13701.0f, 100.0f, 0.0f, 0.209f},
};

// Maps 0..10 linearly to 0..4, so the default 2 gives 0.8. Unlike the tables it does not hold at
// its ends: 12 gives 4.8, which the clamp in Map brings down to 4.
float WetEnhancement(float enhancement) noexcept
{
    return (enhancement - 0.0f) * 4.0f / (10.0f - 0.0f);
}

/** Samples of a time in seconds at the rate, truncated, at least 0. */
std::uint32_t Frames(double seconds, float rate) noexcept
{
    // A negative or NaN product fails the comparison below and gives 0, so it never reaches the
    // conversion to unsigned.
    const double frames = seconds * static_cast<double>(rate);
    return frames > 0.0 ? static_cast<std::uint32_t>(frames) : 0u;
}
} // namespace

//==================================================================================================

ChorusFlangerState::ChorusFlangerState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

// The model is not in the list, so the copy starts without one until LendTo supplies it.
ChorusFlangerState::ChorusFlangerState(const ChorusFlangerState& other) noexcept
    : ProcessingElementState(other), speed(other.speed), width(other.width), intensity(other.intensity),
      enhancement(other.enhancement), dirty(other.dirty)
{
}

ChorusFlangerState::~ChorusFlangerState() = default;

ElementState* ChorusFlangerState::CloneInto(BlockArena& arena) const
{
    // The values are copied from this state, which may be the voice template, but the model has to
    // come from the shared state because the template never owns one.
    const auto* shared = static_cast<const ChorusFlangerState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->model.LendTo(
        [&]() -> ChorusFlangerState* {
            void* memory = arena.Allocate(sizeof(ChorusFlangerState));
            return memory != nullptr ? new (memory) ChorusFlangerState(*this) : nullptr;
        },
        &ChorusFlangerState::model);
}

namespace
{

/** The bytes a model for the channels takes: its delay ring and the block buffers of the kernel
    and the interleaved scratch. */
std::size_t ModelBytes(std::uint32_t channels) noexcept
{
    // Two channels take 262656 bytes for the ring plus 56 bytes per frame of maxBlock.
    // GetVoiceCopyCount is asked with this figure, so it has to follow any change in the model's
    // buffer sizes.
    constexpr std::size_t block = Model::maxBlock;
    return (7 * block + 32768 + 64) * channels * sizeof(float);
}

} // namespace

void ChorusFlangerState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    auto& owner = static_cast<ChorusFlanger&>(GetOwner());
    const auto mapping = [&] {
        return ChorusFlanger::Map(owner.GetType(), speed.Load(), width.Load(), intensity.Load(), enhancement.Load());
    };
    // A reserved model has had only its preset, or may still hold the mapping and audio of an
    // earlier voice, so both are set anew here.
    if (model.IsBorrowed())
    {
        // A voice starts from rest with its own values; the model was built for it with the
        // element's prepare.
        ChorusFlanger::ApplyMapping(mapping(), *model.Get());
        model.Get()->Reset();
        return;
    }
    const std::uint32_t channels = GetOutputChannelCount(0);
    if (owner.GetSharedState() != this || channels == 0)
        return; // the voice template carries values only
    Model* current = model.Get();
    // blockSize is not compared, since the model is built from channels and rate alone. A model
    // that is kept still has its preset, so the mapping and reset below are enough to bring it up
    // to date.
    if (current == nullptr || current->GetChannelCount() != channels || current->GetSampleRate() != sampleRate)
        current = &model.ReplaceOwn([&] {
            auto fresh = std::make_unique<Model>(channels, sampleRate);
            ChorusFlanger::ApplyPreset(owner.GetType(), *fresh);
            return fresh;
        });
    ChorusFlanger::ApplyMapping(mapping(), *current);
    current->Reset();
    ReserveVoiceCopies();
}

void ChorusFlangerState::ReserveVoiceCopies()
{
    auto& owner = static_cast<ChorusFlanger&>(GetOwner());
    const float rate = GetSampleRate();
    const std::uint32_t channels = GetOutputChannelCount(0);
    // Without a rate or channels the count is 0, so a call that arrives before Prepare builds no
    // models.
    const std::uint32_t count = rate > 0.0f && channels > 0 ? owner.GetVoiceCopyCount(ModelBytes(channels)) : 0;
    model.Reserve(count, [&] {
        // Only the preset is applied here: the values a voice will play with are known when it
        // starts, and its Prepare adds the mapping.
        auto fresh = std::make_unique<Model>(channels, rate);
        ChorusFlanger::ApplyPreset(owner.GetType(), *fresh);
        return fresh;
    });
}

void ChorusFlangerState::Reset() noexcept
{
    // The voice template has no model, nor has the shared state before its first Prepare with
    // channels.
    if (Model* const current = model.Get())
        current->Reset();
}

//==================================================================================================

const ChorusFlanger::Ids& ChorusFlanger::GetIds()
{
    static const Ids ids = RegisterAll();
    return ids;
}

ChorusFlanger::ChorusFlanger(Type effectType, const String& instanceName)
    : BasicProcessingElement(effectType == Type::chorus ? "AnalogChorus" : "AnalogFlanger", instanceName),
      type(effectType)
{
    SetStates(std::make_unique<ChorusFlangerState>(*this), std::make_unique<ChorusFlangerState>(*this));
    SetDisplayType(effectType == Type::chorus ? "Analog Chorus" : "Analog Flanger");
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    // Needs the GetIds call above to have registered the ids, because the description found is
    // dereferenced at once.
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = ChorusFlangerState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.speed, &ChorusFlanger::Set<&S::speed>, &ChorusFlanger::Get<&S::speed>));
    floats.push_back(bind(ids.width, &ChorusFlanger::Set<&S::width>, &ChorusFlanger::Get<&S::width>));
    floats.push_back(bind(ids.intensity, &ChorusFlanger::Set<&S::intensity>, &ChorusFlanger::Get<&S::intensity>));
    floats.push_back(
        bind(ids.transientEnhancement, &ChorusFlanger::Set<&S::enhancement>, &ChorusFlanger::Get<&S::enhancement>));
    AddParameters("ChorusFlanger", std::move(floats), {}, {});
}

AnalogModulationMapping ChorusFlanger::Map(Type type, float s, float w, float i, float e) noexcept
{
    AnalogModulationMapping m;
    if (type == Type::chorus)
    {
        m.feedback = Breakpoints{{0, 2, 4, 6}, {0.057f, 0.177f, 0.267f, 0.365f}}(i);
        m.rate = Breakpoints{{0.1f, 0.5f, 2, 10}, {0.1f, 0.2f, 3, 8.568f}}(s);
        m.time = (Breakpoints{{0, 2, 4, 6}, {2.8f, 8.024f, 10.3f, 11.267f}}(w) +
                  Breakpoints{{0, 2, 4, 6}, {2, 6.865f, 8.255f, 10.3f}}(w) +
                  Breakpoints{{0.1f, 0.5f, 2, 10}, {8.024f, 8.2f, 10.3f, 12.889f}}(w)) *
                 0.33333334f;
        m.depth = (Breakpoints{{0, 2, 4, 6}, {0, 0.482f, 0.7f, 0.709f}}(w) +
                   Breakpoints{{0.1f, 0.5f, 2, 10}, {0.085f, 0.184f, 0.7f, 0.993f}}(s)) *
                  0.5f;
    }
    else
    {
        m.feedback = Breakpoints{{0, 2, 4, 6}, {0.65f, 0.7f, 0.75f, 0.9f}}(i);
        // The table maps each breakpoint to itself, so its one effect is to hold the speed within
        // 0.1 to 10 Hz.
        m.rate = Breakpoints{{0.1f, 0.5f, 2, 10}, {0.1f, 0.5f, 2, 10}}(s);
        // Low intensity shortens the delay, by 0.489 ms at 0 and by nothing from 6 upwards, so the
        // sum runs from 2.311 to 7.85 ms.
        m.time = Breakpoints{{0, 2, 4, 6}, {2.8f, 4.7f, 6.8f, 7.85f}}(w) +
                 Breakpoints{{0, 2, 4, 6}, {-0.489f, -0.2f, -0.1f, 0}}(i);
        m.depth = (Breakpoints{{0, 2, 4, 6}, {0, 0.19f, 0.3f, 0.38f}}(w) +
                   Breakpoints{{0.1f, 0.5f, 2, 10}, {0.077f, 0.174f, 0.3f, 0.482f}}(s)) *
                  0.5f;
    }
    m.wetEnhancement = WetEnhancement(e);
    m.feedback = std::clamp(m.feedback, 0.0f, 1.0f);
    m.rate = std::clamp(m.rate, 0.1f, 20.0f);
    // The lower limit also keeps the division by m.time in GetTailSamples away from zero.
    m.time = std::clamp(m.time, 2.0f, 100.0f);
    m.depth = std::clamp(m.depth, 0.0f, 6.0f);
    m.wetEnhancement = std::clamp(m.wetEnhancement, 0.0f, 4.0f);
    return m;
}

// Overwrites any mapping the model already has, so ApplyMapping must follow before the model is
// used.
void ChorusFlanger::ApplyPreset(Type type, Model& model) noexcept
{
    const auto& preset = presets[type == Type::chorus ? 0 : 1];
    for (int i = 0; i < Model::floatCount; ++i)
        model.SetFloatParameter(i, preset[i]);
    model.SetBoolParameter(Model::pitchShift, true);
    model.SetBoolParameter(Model::preMono, true);
}

// Leaves the other preset values alone, so it can be repeated on a running model without writing
// the preset again.
void ChorusFlanger::ApplyMapping(const AnalogModulationMapping& m, Model& model) noexcept
{
    model.SetFloatParameter(Model::feedbackGain, m.feedback);
    model.SetFloatParameter(Model::delayModRate1, m.rate);
    model.SetFloatParameter(Model::delayTime1, m.time);
    model.SetFloatParameter(Model::delayModDepth1, m.depth);
    model.SetFloatParameter(Model::wetEnhancement, m.wetEnhancement);
}

std::uint32_t ChorusFlanger::MapParameterId(std::uint32_t parameterId) const
{
    const Ids& ids = GetIds();
    // The position in this array is the number after "Param"; reordering it would send generic ids
    // to other parameters.
    const std::uint32_t generic[] = {ids.speed, ids.width, ids.intensity, ids.transientEnhancement};
    std::uint32_t mapped = 0;
    if (modulation_parameters::MapGenericId(parameterId, generic, mapped))
        return mapped;
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool ChorusFlanger::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    const std::pair<const char*, std::uint32_t> legacy[] = {{"ChorusFlangerSpeed", ids.speed},
                                                            {"ChorusFlangerWidth", ids.width},
                                                            {"ChorusFlangerIntensity", ids.intensity},
                                                            {"ChorusFlangerTransEnhancement", ids.transientEnhancement}};
    modulation_parameters::ReadLegacyFloats(*this, xml, legacy);
    return true;
}

std::uint32_t ChorusFlanger::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const ChorusFlangerState*>(GetSharedState());
    const auto m = Map(type, state.speed.Load(), state.width.Load(), state.intensity.Load(), state.enhancement.Load());
    const float amplitude = Model::ModulationAmplitude(m.depth, m.rate);
    const float delay = Model::NominalDelay(m.time, m.depth, m.rate);
    // The amplitude is in seconds and m.time in milliseconds, hence the factor. The cap at 1
    // limits the longest delay to twice the nominal one.
    const float ratio = std::min(amplitude / (m.time * 0.001f), 1.0f);
    const double longest = static_cast<double>(delay) * (1.0 + static_cast<double>(ratio));
    const double feedback = std::min(static_cast<double>(m.feedback), static_cast<double>(kMaxLoopFeedback));
    // The wet signal is the fed-back part: echoes one delay apart, each feedback times the last.
    const double passes = feedback > 0.0 ? std::ceil(-6.0 / std::log10(feedback)) : 0.0;
    // The + 1 counts the first arrival, before any repeat. Feedback 0.5 gives ceil(6 / 0.301) = 20
    // passes, so a longest delay of 10 ms yields 0.01 * 21 + 0.01 = 0.22 s.
    const double seconds = std::min(longest * (passes + 1.0) + 0.01, 1.0);
    return Frames(seconds, GetSampleRate());
}

// Keeps the reserve in step between two prepares; rate and channel count are read again inside the
// call.
void ChorusFlanger::OnVoiceCopiesChanged()
{
    static_cast<ChorusFlangerState*>(GetSharedState())->ReserveVoiceCopies();
}

void ChorusFlanger::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                 float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<ChorusFlangerState&>(base);
    Model* model = state.GetModel();
    if (model == nullptr)
        return; // not prepared
    // The flag is taken before the values are loaded: a setter that stores during the loads raises
    // it afterwards, so its value still reaches the model in a later block. The early return above
    // leaves the flag untouched.
    if (state.dirty.Take())
        ApplyMapping(Map(type, state.speed.Load(), state.width.Load(), state.intensity.Load(), state.enhancement.Load()),
                     *model);
    model->Process(numFrames, channels);
}

} // namespace qel
