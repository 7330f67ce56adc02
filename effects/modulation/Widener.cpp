/*
 * Registers four float parameters and renders a stereo widener from them in place. The setters
 * store single values in WidenerState, and ProcessAudio reads them once per block. Prepare has to
 * run first, because it sizes the two delay rings and an empty ring makes ProcessAudio return with
 * the input untouched. Within a block the delay stage rewrites both channels, and the mid and side
 * stage then works on that delayed pair, so the time offset is itself part of the difference that
 * gets scaled and shelved.
 */
#include "effects/modulation/Widener.h"

#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Widener, &qel::ElementTypeRegistration::CreateNamed<qel::Widener>)

namespace qel
{

namespace
{
std::uint32_t RegisterWidenerFloat(const char* name, const char* displayName, float min, float max,
                                   ParameterUnit unit, float defaultValue, int option)
{
    ParameterDescription<float> description(name, min, max, unit, option, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    // Option 7 adds a logarithmic control mapper over the same range. The shelf frequency is the
    // one parameter here that passes it; the other three ranges reach zero and below, where a
    // logarithm has no value.
    if (option == 7)
        description.SetControlMapper(std::make_shared<LogMapper>(min, max, 0.0f));
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

Widener::Ids RegisterWidenerParameters()
{
    Widener::Ids ids{};
    ids.delay = RegisterWidenerFloat("Delay", "Delay", -15.0f, 15.0f, ParameterUnit::MilliSeconds, 0.0f, 0);
    ids.width = RegisterWidenerFloat("Width", "Width", -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f, 0);
    ids.shelfFreq = RegisterWidenerFloat("HighShelfFreqSide", "Extra Width Freq", 2000.0f, 20000.0f,
                                         ParameterUnit::Hertz, 10000.0f, 7);
    ids.shelfGain = RegisterWidenerFloat("HighSelfGainSide", "Extra Width Gain", -15.0f, 15.0f,
                                         ParameterUnit::Decibels, 0.0f, 0);
    return ids;
}

// Calling GetIds during static initialisation registers the parameters before main. The reference
// itself is not read again.
[[maybe_unused]] const Widener::Ids& widenerIdsRegisteredAtStart = Widener::GetIds();

/** The delay in whole samples for the channel (0 left, 1 right), held to the rings. */
float WidenerChannelDelay(float delayMs, float rate, std::uint32_t channel, std::uint32_t longest) noexcept
{
    // The sign of the delay picks the channel, so at most one channel has a non-zero target.
    const bool mine = channel == 0 ? delayMs < 0.0f : delayMs > 0.0f;
    if (! mine)
        return 0.0f; // NaN too
    // Example: -5 ms at 44100 Hz is 220.5 samples, so the left channel gets 220 and the right 0.
    // Whole-sample targets mean the interpolation in ProcessAudio has no fraction left once a
    // glide has settled.
    const float d = std::trunc(std::fabs(delayMs * 0.001f * rate));
    return std::min(d, static_cast<float>(longest));
}
} // namespace

//==================================================================================================

WidenerState::WidenerState(const WidenerState& other) noexcept
    : ProcessingElementState(other), width(other.width), delay(other.delay), shelfFreq(other.shelfFreq),
      shelfGain(other.shelfGain)
{
}

ElementState* WidenerState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    // The copy constructor leaves arena null, which would send Prepare to the heap. It must
    // therefore be set before the clone is prepared.
    clone->arena = &target;
    return clone;
}

void WidenerState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    const std::uint32_t longest = Widener::LongestDelay(sampleRate);
    const std::uint32_t length = longest + 2;
    // An unchanged length keeps the storage. After a failed allocation ringLength is 0, which
    // never equals length (at least 2), so the next Prepare tries again.
    if (length != ringLength || rings[0] == nullptr)
    {
        longestDelay = longest;
        ringLength = length;
        // One block holds both rings: the left in the first half, the right in the second.
        const std::size_t total = static_cast<std::size_t>(ringLength) * 2;
        float* storage = nullptr;
        if (arena != nullptr)
            storage = arena->AllocateArray<float>(total);
        else
        {
            heapRings.assign(total, 0.0f);
            storage = heapRings.data();
        }
        if (storage == nullptr)
        {
            // No room in the voice: this voice passes its input.
            ringLength = 0;
            rings = {};
        }
        else
            rings = {storage, storage + ringLength};
    }
    // Starting at the target avoids an audible slide from zero delay when playback begins.
    for (std::uint32_t c = 0; c < 2; ++c)
        glides[c].Init(WidenerChannelDelay(delay.Load(), sampleRate, c, longestDelay));
    designedFreq = -1.0f; // designed at the next block
    // Has to follow the ring setup, as it clears ringLength values through each ring pointer.
    Reset();
}

void WidenerState::Reset() noexcept
{
    for (float* ring : rings)
        if (ring != nullptr)
            std::fill_n(ring, ringLength, 0.0f);
    writeIndex.fill(0);
    shelfMemory = 0.0f;
}

//==================================================================================================

const Widener::Ids& Widener::GetIds()
{
    // The function-local static runs the registration once, whichever caller comes first.
    static const Ids ids = RegisterWidenerParameters();
    return ids;
}

Widener::Widener(const String& instanceName) : BasicProcessingElement("Widener", instanceName)
{
    SetDisplayType("QEL Wide");
    // Both states are built without an arena, so their rings come from heapRings.
    SetStates(std::make_unique<WidenerState>(*this), std::make_unique<WidenerState>(*this));
    // GetIds comes before the lookups because it registers the parameters, and bind dereferences
    // what FindFloat returns.
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = WidenerState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.delay, &Widener::Set<&S::delay>, &Widener::Get<&S::delay>));
    floats.push_back(bind(ids.width, &Widener::Set<&S::width>, &Widener::Get<&S::width>));
    floats.push_back(bind(ids.shelfFreq, &Widener::Set<&S::shelfFreq>, &Widener::Get<&S::shelfFreq>));
    floats.push_back(bind(ids.shelfGain, &Widener::Set<&S::shelfGain>, &Widener::Get<&S::shelfGain>));
    AddParameters("Widener", std::move(floats));
}

std::uint32_t Widener::LongestDelay(float rate) noexcept
{
    // Example: 44100 Hz gives 661.5, rounded up to 662, and Prepare then makes rings of 664.
    const float samples = std::ceil(rate * 0.015000001f);
    // A zero, negative or NaN rate gives 0.
    return samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
}

std::uint32_t Widener::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // The order here defines the generic numbering and differs from the order in Ids: base + 1 is
    // the delay. Reordering would redirect whatever addresses parameters by position.
    const std::uint32_t generic[] = {ids.width, ids.delay, ids.shelfFreq, ids.shelfGain};
    if (parameterId >= base && parameterId - base < 4)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool Widener::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // The base read goes first so that the legacy attributes below override what it set.
    const bool result = BasicProcessingElement::ReadProperties(xml, version);
    const Ids& ids = GetIds();
    if (version == ElementLoadContext::legacyLayout)
        for (const auto& [name, id] : {std::pair{"WidenerWidth", ids.width}, std::pair{"WidenerDelay", ids.delay}})
        {
            float value = 0.0f;
            // A missing or non-numeric attribute leaves the parameter as the base read left it.
            if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
                SetFloatParameter(id, value);
        }
    return result;
}

std::uint32_t Widener::GetTailSamples() const noexcept
{
    // Uses the longest possible delay rather than the current one, so moving Delay does not change
    // the tail.
    return LongestDelay(GetSampleRate());
}

void Widener::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<WidenerState&>(base);
    if (GetOutputChannelCount(0) < 2 || GetChannelCount() < 2 || state.ringLength == 0)
        return;
    const float rate = GetSampleRate();
    // The shelf is designed here, never by the setters: the parameter thread only stores.
    const float freq = state.shelfFreq.Load();
    const float gainDb = state.shelfGain.Load();
    // Comparing with the last design inputs skips the pow and the design in blocks where nothing
    // changed. shelfMemory is kept across a redesign.
    if (freq != state.designedFreq || gainDb != state.designedGain || rate != state.designedRate)
    {
        // The frequency is passed as a fraction of the rate, 10000 / 48000 = 0.208, and the gain
        // as a linear factor: 15 dB becomes about 5.62.
        state.shelf = DesignFirstOrderShelf(static_cast<double>(freq) / rate, 1.0,
                                           std::pow(10.0, static_cast<double>(gainDb) * 0.05));
        state.designedFreq = freq;
        state.designedGain = gainDb;
        state.designedRate = rate;
    }
    const float delayMs = state.delay.Load();
    const auto glideLength = static_cast<int>(rate * 0.1f);
    const std::uint32_t length = state.ringLength;
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        LinearRamp& glide = state.glides[c];
        const float target = WidenerChannelDelay(delayMs, rate, c, state.longestDelay);
        // The target is set only when it differs, since setting it every block would restart the
        // glide each time.
        if (glide.GetEnd() != target)
            glide.SetTarget(glideLength, target);
        // The value is read before Advance moves the ramp, giving the delay at the block's start
        // and end; the loop interpolates between them.
        const float s = glide.GetValue();
        const float e = glide.Advance(static_cast<int>(numFrames));
        float* ring = state.rings[c];
        std::uint32_t w = state.writeIndex[c];
        float* x = channels[c];
        const float step = numFrames > 0 ? (e - s) / static_cast<float>(numFrames) : 0.0f;
        for (std::uint32_t k = 0; k < numFrames; ++k)
        {
            // A NaN or infinity is not kept in the ring.
            ring[w] = std::isfinite(x[k]) ? x[k] : 0.0f;
            const float d = std::clamp(s + step * static_cast<float>(k), 0.0f, static_cast<float>(state.longestDelay));
            // The current sample is already written, so a delay of 0 returns it unchanged. A
            // negative position wraps: w = 3, d = 10 and length 664 give -7, then 657.
            double r = static_cast<double>(w) - static_cast<double>(d);
            if (r < 0.0)
                r += length;
            // Example: w = 10 and d = 2.25 give r = 7.75, so i0 = 7, f = 0.75 and the output is a
            // quarter of ring[7] plus three quarters of ring[8].
            const auto i0 = static_cast<std::uint32_t>(r);
            const std::uint32_t i1 = i0 + 1 < length ? i0 + 1 : 0;
            const float f = static_cast<float>(r - i0);
            // Reading back from i0 towards i0 + 1 shortens the delay: i1 is the later sample.
            x[k] = ring[i0] + f * (ring[i1] - ring[i0]);
            if (++w == length)
                w = 0;
        }
        state.writeIndex[c] = w;
    }
    // Width -1 gives 0 and leaves mono, 0 keeps the side level and 1 doubles it.
    const float scale = state.width.Load() + 1.0f;
    const FirstOrderCoeffs& k = state.shelf;
    float* left = channels[0];
    float* right = channels[1];
    float z = state.shelfMemory;
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        // Both inputs are read before either output is written, because the buffers are shared.
        const float l = left[i];
        const float r = right[i];
        const float side = (l - r) * scale;
        const float y = std::fma(k.b0, side, z);
        // Uses this sample's y, so it must follow the line above.
        z = k.b1 * side - k.a1 * y;
        const float mid = r + l;
        // Example with a flat shelf and Width 1: l = 0.8 and r = 0.2 give y = 1.2 and mid = 1.0,
        // so left is 1.1 and right -0.1. The sum of the pair stays 1.0.
        left[i] = (y + mid) * 0.5f;
        right[i] = (mid - y) * 0.5f;
    }
    // A non-finite memory would otherwise feed back into every later block.
    state.shelfMemory = std::isfinite(z) ? z : 0.0f;
}

} // namespace qel
