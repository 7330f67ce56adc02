/*
 * Turns a loaded impulse response into a convolution engine and exposes the reverb's levels,
 * sample path and power normalisation as parameters. Changing the normalisation only requests a
 * rebuild; the update thread then gets its engine through BuildEngine, which passes the element's
 * current settings to BuildConvolver. That function conditions the impulse and picks one of two
 * engine layouts by its prepared length. Saving and loading convert the sample path between
 * absolute and project-relative form, and loading ends by fetching the impulse.
 */
#include "effects/delay-reverb/Convolver.h"

#include "effects/delay-reverb/ImpulseSampleReading.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <cmath>
#include <utility>

QEL_REGISTER_ELEMENT(Convolver, &qel::ElementTypeRegistration::CreateNamed<qel::Convolver>)

namespace qel
{
namespace
{

ConvolverParameterIds RegisterConvolverParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    // Dry and Wet have State scope, so each state holds its own value. The path and the
    // normalisation below have Element scope and exist once, as the engine built from them does.
    // The defaults, Dry 0 and Wet 1, let only the reverb through.
    const auto floatParameter = [&](const char* name, float value) {
        return registry.RegisterFloat(ParameterDescription<float>(name, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0,
                                                                  nullptr, ParameterAccess::ReadWrite,
                                                                  ParameterScope::State, value));
    };
    ConvolverParameterIds ids {};
    ids.dry = floatParameter("Dry", 0.0f);
    ids.wet = floatParameter("Wet", 1.0f);
    ids.samplePath = registry.RegisterString(
        ParameterDescription<String>("SamplePath", String(), ParameterAccess::ReadWrite, ParameterScope::Element, 7));
    ids.normalizePower =
        registry.RegisterBool(ParameterDescription<bool>("NormalizePower", true, ParameterAccess::ReadWrite,
                                                         ParameterScope::Element));
    return ids;
}

} // namespace

// The length is that of the prepared impulse: 1000 samples give a head exponent of 6, 5000 give 7,
// 20000 give 8, and 48000 select the partitioned engine. BuildConvolver uses the head exponent
// only for the segmented engine and the thread exponent only for the partitioned one.
ConvolverEngineChoice ChooseConvolverEngine(std::uint32_t preparedLength, std::uint32_t blockSize) noexcept
{
    ConvolverEngineChoice choice;
    choice.partitioned = preparedLength >= 32768;
    choice.headLog2 = preparedLength < 2048 ? 6 : preparedLength < 8192 ? 7 : 8;
    choice.threadLog2 = blockSize >= 4096 ? 12 : 11;
    return choice;
}

// Failure is reported by a result without an engine: for missing or empty channels, channels of
// unequal length, an unusable rate or bus width, or a preparation that yields nothing.
SampledReverbBuild BuildConvolver(const RawImpulse& impulse, std::uint32_t busChannels, std::uint32_t rate,
                                  std::uint32_t blockSize, bool normalisePower)
{
    SampledReverbBuild build;
    build.plain = true;
    // Written as a negated comparison so that a NaN sample rate is rejected too.
    if (impulse.channels.empty() || impulse.channels[0].empty() || ! (impulse.sampleRate > 0.0) || rate == 0 ||
        busChannels == 0 || busChannels > SampledReverbRenderer::kMaxChannels)
        return build;
    const auto frames = static_cast<std::uint32_t>(impulse.channels[0].size());
    std::vector<const float*> source;
    for (const auto& ch : impulse.channels)
    {
        if (ch.size() != frames)
            return build;
        source.push_back(ch.data());
    }
    // A mono impulse is listed twice, so its normalisation counts it for both channels.
    if (source.size() == 1)
        source.push_back(source[0]);
    // A true-stereo impulse feeds every output from every input, whatever the bus width.
    const bool trueStereo = impulse.trueStereo && source.size() == 4;

    ImpulsePreparationSettings preparation;
    preparation.targetRate = rate;
    preparation.normalisePower = normalisePower;
    preparation.trueStereo = trueStereo;
    std::vector<std::vector<float>> prepared;
    PrepareImpulseResponse(static_cast<std::uint32_t>(source.size()),
                           static_cast<std::uint32_t>(std::floor(impulse.sampleRate + 0.5)), frames, source.data(),
                           prepared, preparation);
    if (prepared.empty() || prepared[0].empty())
        return build;
    // Measured after preparation, so it counts samples at the target rate and can differ from the
    // frame count of the source.
    build.tailLength = static_cast<std::uint32_t>(prepared[0].size());
    build.normalised = normalisePower;
    build.trueStereo = trueStereo;

    const std::uint32_t c = busChannels;
    const std::uint32_t n = trueStereo ? c * c : c;
    std::vector<const float*> impulses(n);
    // Prepared channels repeat when the bus is wider: a stereo impulse on six channels is used as
    // 0, 1, 0, 1, 0, 1. True stereo on a stereo bus needs 2 * 2 = 4 and takes each once. The
    // pointers refer to the local prepared data, so the engine must be finished with them before
    // this function returns.
    for (std::uint32_t i = 0; i < n; ++i)
        impulses[i] = prepared[i % prepared.size()].data();
    const ConvolverEngineChoice choice = ChooseConvolverEngine(build.tailLength, blockSize);
    build.engine = choice.partitioned
                       ? ConvolutionEngine::Create(c, build.tailLength, impulses.data(), 8, 15, choice.threadLog2, 0,
                                                   true, trueStereo)
                       : ConvolutionEngine::CreateSegmented(c, build.tailLength, impulses.data(), choice.headLog2, 16,
                                                            false, trueStereo);
    return build;
}

//==================================================================================================

const ConvolverParameterIds& Convolver::Ids()
{
    static const ConvolverParameterIds ids = RegisterConvolverParameters();
    return ids;
}

// The base class needs the path's id before this object's own members exist. Ids() is a static
// function that registers on first use, so it can be called in the initialiser.
Convolver::Convolver(const String& instanceName)
    : ImpulseReverbElement("Convolver", instanceName, Ids().samplePath, "ConvolverIIUpdateThread")
{
    SetStates(std::make_unique<ConvolverState>(*this), std::make_unique<ConvolverState>(*this));
    SetBusOnly(); // the engines are rebuilt by the update thread for the shared state alone

    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    using Self = Convolver;
    using S = ConvolverState;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.dry), *this, &Self::SetStateFloat<&S::dry>,
                                       &Self::GetStateFloat<&S::dry>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.wet), *this, &Self::SetStateFloat<&S::wet>,
                                       &Self::GetStateFloat<&S::wet>));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.normalizePower), *this, &Self::SetNormalizePower,
                                      &Self::GetNormalizePower));
    ParameterInfoList<int> ints;
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.samplePath), *this, &Self::SetSamplePath,
                                        &Self::GetSamplePath));
    AddParameters("Convolver", std::move(floats), std::move(bools), std::move(ints), std::move(strings));
}

// BuildEngine reads normalizePower, so a rebuild still running on the update thread has to end
// while that member is alive.
Convolver::~Convolver()
{
    StopUpdates(); // before any member or base part goes
}

// The exchange stores the new value and yields the old one in a single atomic step, so setting the
// same value again costs no rebuild.
void Convolver::SetNormalizePower(bool value)
{
    // Only a request: the persistent update thread rebuilds, the audio thread keeps playing.
    if (normalizePower.exchange(value) != value)
        RequestRebuild();
}

std::uint32_t Convolver::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId == base)
        return Ids().wet;
    if (parameterId == base + 1)
        return Ids().dry;
    return BasicProcessingElement::MapParameterId(parameterId);
}

void Convolver::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    version = 1;
    BasicProcessingElement::WriteProperties(xml, version);
}

// The base class appends this element's node, which is why the last child is the one to amend.
// MakeImpulseFindable runs before the path is read, so any change it makes to the path is what
// gets written. Only the attribute becomes relative; the element keeps its own path. A path
// without a file name is written as it is.
void Convolver::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    BasicProcessingElement::SaveToXml(parent, context);
    tinyxml2::XMLElement* const xml = parent.LastChildElement();
    if (xml == nullptr)
        return;
    MakeImpulseFindable(context);
    Path written(GetSamplePath());
    if (context.makeRelative && ! written.GetFileName().IsEmpty())
        written.MakeRelativeTo(context.baseFolder);
    xml->SetAttribute("SamplePath", written.GetString().CStr());
}

// The base class has to read the path before it can be resolved. With the base folder /songs/a,
// the path ir/hall.wav becomes /songs/a/ir/hall.wav; absolute and empty paths go on to LoadImpulse
// unchanged. The result is the base class's alone and says nothing about the impulse.
bool Convolver::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool result = BasicProcessingElement::LoadFromXml(xml, context, version);
    Path path(GetSamplePath());
    if (! path.IsEmpty() && ! path.IsAbsolute() && ! context.baseFolder.IsEmpty())
    {
        path = (Path(context.baseFolder) / path).Resolve();
        path.Normalize(true);
    }
    LoadImpulse(path);
    return result;
}

// Takes the settings as they are when the rebuild runs, so several quick changes end in the
// latest. The sample rate loses any fraction; a rate of 0 yields a result without an engine.
SampledReverbBuild Convolver::BuildEngine(const RawImpulse& raw) const
{
    return BuildConvolver(raw, GetChannelCount(), static_cast<std::uint32_t>(GetSampleRate()), GetBlockSize(),
                          normalizePower.load());
}

} // namespace qel
