/*
 * Shifts the spectrum of each channel by a fixed number of hertz by turning the signal as a
 * complex pair, x real and q imaginary, low-passing both parts with the half-band cascade and
 * turning them back. Static initialisation registers the parameters, and the constructor binds
 * them to fields of the state. Prepare loads the half-band sections and then resets; ProcessAudio
 * designs the two variable filters when their frequency has changed, then works channel by channel
 * in place. Carrier phases, glide and filter memories live in the state, so blocks join without a
 * seam and a reset starts them anew.
 */
#include "effects/modulation/FreqShifter.h"

#include "dsp/BasicDesigns.h"
#include "dsp/DesignFrequency.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QEL_REGISTER_ELEMENT(FreqShifter, &qel::ElementTypeRegistration::CreateNamed<qel::FreqShifter>)

namespace qel
{

namespace
{
constexpr float shifterPi = 3.1415927f;
constexpr float shifterTwoPi = 6.2831855f;
constexpr float shifterHalfPi = 1.5707964f;

/** The 20th-order elliptic half-band low-pass: pass band to fs / 4 (0.02 dB), stop band from
    about 0.2504 fs (70 dB). Rows b0, b1, b2, a1, a2 with a0 = 1. */
constexpr double halfBand[10][5] = {
    {0.012624101326665551, 0.02329946869928741, 0.01262410132666555, -0.6902983172258439, 0.17010731488687167},
    {1.0, 1.087841032084443, 1.0000000000000002, -0.4891845621505244, 0.4110723180390785},
    {1.0, 0.5169158717238309, 0.9999999999999998, -0.27323276938016255, 0.6698168583275028},
    {1.0, 0.23365892243838615, 0.9999999999999999, -0.13388237425177205, 0.8367843970213241},
    {1.0, 0.10519745746957365, 1.0, -0.06109389303621789, 0.9240072456259231},
    {1.0, 0.04799714371821422, 1.0000000000000002, -0.02641737705645028, 0.9655806555171655},
    {1.0, 0.022643960230804543, 1.0, -0.010565103730325808, 0.9846322090159425},
    {1.0, 0.011469931669424581, 1.0000000000000002, -0.003480906650612739, 0.9932513494599998},
    {1.0, 0.006670586750966132, 1.0, -0.0004193528530173586, 0.9972155446040305},
    {1.0, 0.004892286520733606, 0.9999999999999999, 0.0007183316416727867, 0.9992464483240012},
};

// Only the first row has a b0 other than 1, so it carries the overall scale of the cascade. The
// rows leave out a0, which is put in as 1.0 in fourth place here.
std::array<BiquadDesign, 10> HalfBandDesigns() noexcept
{
    std::array<BiquadDesign, 10> designs{};
    for (std::size_t i = 0; i < 10; ++i)
        designs[i] = {halfBand[i][0], halfBand[i][1], halfBand[i][2], 1.0, halfBand[i][3], halfBand[i][4]};
    return designs;
}

/** A design frequency in Hz held below half the rate. */
double HeldDesignFrequency(float hz, float rate) noexcept
{
    // The clamp works on the fraction of the rate, hence the division and the multiplication back.
    // 20000 Hz at a rate of 32000 is 0.625, above one half, and is held below 16000 Hz.
    return ClampDesignFrequency(static_cast<double>(hz) / rate) * rate;
}

/** 4th-order Butterworth high-pass as two sections (Q of the pole pairs at 22.5 and 67.5 degrees). */
std::array<BiquadDesign, 2> ButterworthHighPass4(float hz, float rate) noexcept
{
    std::array<BiquadDesign, 2> d{};
    const double f = HeldDesignFrequency(hz, rate);
    // The gain at f is the product of both Qs, 0.5412 * 1.3066 = 0.707, which is the -3 dB point
    // of the whole filter. Changing one Q alone bends the pass band.
    DesignHighpass(d[0], rate, f, 0.54119610014619701);
    DesignHighpass(d[1], rate, f, 1.3065629648763766);
    return d;
}

/** 4th-order Linkwitz-Riley low-pass or high-pass: two equal 2nd-order Butterworth sections. The
    pair sums to an all-pass, without the +3 dB of a Butterworth pair at the crossover. */
std::array<BiquadDesign, 2> LinkwitzRiley4(bool high, float hz, float rate) noexcept
{
    std::array<BiquadDesign, 2> d{};
    const double f = HeldDesignFrequency(hz, rate);
    // Each section has a gain of 0.707 at f, so the pair is at 0.5 (-6 dB) there, and the low and
    // high halves add up to 1. Both halves must be designed from the same hz and rate for that sum
    // to hold.
    for (auto& section : d)
        (high ? DesignHighpass : DesignLowpass)(section, rate, f, 0.70710678118654757);
    return d;
}

std::uint32_t RegisterShifterFloat(const char* name, const char* displayName, float min, float max,
                                   ParameterUnit unit, float defaultValue, std::shared_ptr<ParameterMapper> mapper)
{
    // The unit alone decides the value 7 or 0 passed to the description. A null mapper leaves the
    // description's own control mapping in place.
    const bool frequency = unit == ParameterUnit::Hertz;
    ParameterDescription<float> description(name, min, max, unit, frequency ? 7 : 0, nullptr,
                                            ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    if (mapper != nullptr)
        description.SetControlMapper(std::move(mapper));
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

std::uint32_t RegisterShifterBool(const char* name, const char* displayName)
{
    ParameterDescription<bool> description(name, false);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterBool(description);
}

FreqShifter::Ids RegisterFreqShifterParameters()
{
    FreqShifter::Ids ids{};
    // The three shift parameters run through 0 Hz, where a plain logarithm has no value, so they
    // take the bipolar mapper; the two filter frequencies start at 20 Hz and can use LogMapper.
    ids.coarse = RegisterShifterFloat("CoarseFreq", "Coarse Freq", -10000.0f, 10000.0f, ParameterUnit::Hertz, 0.0f,
                                      std::make_shared<BipolarLogMapper>(10000.0f, 400.0f));
    ids.fine = RegisterShifterFloat("FineFreq", "Fine Freq", -200.0f, 200.0f, ParameterUnit::Hertz, 0.0f,
                                    std::make_shared<BipolarLogMapper>(200.0f, 40.0f));
    ids.spread = RegisterShifterFloat("ChannelSpread", "Channel Spread", -200.0f, 200.0f, ParameterUnit::Hertz, 0.0f,
                                      std::make_shared<BipolarLogMapper>(200.0f, 40.0f));
    // The name shown for CrossoverFreq is "Post HighPass Freq"; look it up by the registered name,
    // not by the shown one.
    ids.crossoverFreq = RegisterShifterFloat("CrossoverFreq", "Post HighPass Freq", 20.0f, 20000.0f,
                                             ParameterUnit::Hertz, 20.0f, std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f));
    ids.preHighPassFreq = RegisterShifterFloat("PreHighPassFreq", "Pre HighPass Freq", 20.0f, 20000.0f,
                                               ParameterUnit::Hertz, 20.0f,
                                               std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f));
    ids.mix = RegisterShifterFloat("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f, nullptr);
    ids.wetGain = RegisterShifterFloat("WetGain", "Wet Gain", -12.0f, 12.0f, ParameterUnit::Decibels, 0.0f, nullptr);
    ids.mirror = RegisterShifterBool("Mirror", "Mirror");
    ids.preHighPassEnabled = RegisterShifterBool("PreHighPassEnabled", "Pre HighPass Enabled");
    ids.crossoverEnabled = RegisterShifterBool("CrossoverEnabled", "Crossover Enabled");
    return ids;
}

// Binding this reference calls GetIds during static initialisation, so the parameters are
// registered before an element of this type is first constructed in main.
[[maybe_unused]] const FreqShifter::Ids& freqShifterIdsRegisteredAtStart = FreqShifter::GetIds();

/** Rotates (r, q) in place by the angle. */
inline void Rotate(float& r, float& q, float angle) noexcept
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Held in a temporary because the line for q still needs the old r. This is (r + iq) times
    // e^(i angle), so a positive angle moves the spectrum up.
    const float r2 = c * r - s * q;
    q = s * r + c * q;
    r = r2;
}

/** The carrier angle of a quarter-turn count: entry k pi / 2, exit -k pi / 2 (k modulo 4). */
inline float QuarterAngle(std::uint32_t quarters, float sign) noexcept
{
    // Masking before the conversion keeps the float small and the angle free of drift: a count of
    // 7 becomes 3, giving 3 pi / 2 on entry and -3 pi / 2 on exit.
    return sign * static_cast<float>(quarters & 3u) * shifterHalfPi;
}

/** Into [-pi, pi) by whole turns. */
float WrapPhase(float p) noexcept
{
    // A NaN or infinity would otherwise stay in the running phase for good, and an infinity would
    // never leave the loops below.
    if (! std::isfinite(p))
        return 0.0f;
    while (p >= shifterPi)
        p -= shifterTwoPi;
    while (p < -shifterPi)
        p += shifterTwoPi;
    return p;
}
} // namespace

//==================================================================================================

void FreqShifterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // Never above the size of the channels array, which ProcessAudio relies on when it indexes by
    // channel.
    channelCount = std::min(GetOutputChannelCount(0), maxChannels);
    const auto designs = HalfBandDesigns();
    // The half-band design does not depend on the sample rate, since its edges are fractions of
    // fs. It goes into all 12 channels, whatever channelCount is.
    for (Channel& ch : channels)
    {
        ch.inPhase.SetCoefficients(designs);
        ch.quadrature.SetCoefficients(designs);
    }
    Reset();
}

void FreqShifterState::Reset() noexcept
{
    for (Channel& ch : channels)
    {
        ch.inPhase.Reset();
        ch.quadrature.Reset();
        ch.preHighPass.Reset();
        ch.crossoverLow.Reset();
        ch.crossoverHigh.Reset();
        ch.shiftPhase = ch.pathOffset = 0.0f;
        ch.entryQuarter = ch.exitQuarter = 0;
        ch.postPath = false;
        ch.increment = ch.targetIncrement = ch.incrementStep = 0.0f;
        ch.glideLeft = 0;
        ch.fresh = true;
    }
    // -1 lies outside the parameter range of 20 to 20000 Hz, so the comparison in ProcessAudio
    // fails and both filters are designed again. As Prepare ends in Reset, this is also what picks
    // up a new sample rate, which the comparison itself does not look at.
    designedPreHighPass = -1.0f;
    designedCrossover = -1.0f;
}

//==================================================================================================

const FreqShifter::Ids& FreqShifter::GetIds()
{
    // A function-local static, so registration runs once however often and from whichever thread
    // this is called.
    static const Ids ids = RegisterFreqShifterParameters();
    return ids;
}

FreqShifter::FreqShifter(const String& instanceName) : BasicProcessingElement("FreqShifter", instanceName)
{
    SetStates(std::make_unique<FreqShifterState>(*this), std::make_unique<FreqShifterState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    // The lookup result is dereferenced unchecked, so GetIds must have registered the id first;
    // the call above sees to that.
    const auto bindFloat = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    const auto bindBool = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindBool(id), *this, setter, getter); };
    using S = FreqShifterState;
    using F = FreqShifter;
    ParameterInfoList<float> floats;
    floats.push_back(bindFloat(ids.coarse, &F::Set<&S::coarse>, &F::Get<&S::coarse>));
    floats.push_back(bindFloat(ids.fine, &F::Set<&S::fine>, &F::Get<&S::fine>));
    floats.push_back(bindFloat(ids.spread, &F::Set<&S::spread>, &F::Get<&S::spread>));
    floats.push_back(bindFloat(ids.preHighPassFreq, &F::Set<&S::preHighPassFreq>, &F::Get<&S::preHighPassFreq>));
    floats.push_back(bindFloat(ids.crossoverFreq, &F::Set<&S::crossoverFreq>, &F::Get<&S::crossoverFreq>));
    floats.push_back(bindFloat(ids.mix, &F::Set<&S::mix>, &F::Get<&S::mix>));
    floats.push_back(bindFloat(ids.wetGain, &F::Set<&S::wetGain>, &F::Get<&S::wetGain>));
    ParameterInfoList<bool> bools;
    bools.push_back(bindBool(ids.mirror, &F::Set<&S::mirror>, &F::Get<&S::mirror>));
    bools.push_back(bindBool(ids.preHighPassEnabled, &F::Set<&S::preHighPassEnabled>, &F::Get<&S::preHighPassEnabled>));
    bools.push_back(bindBool(ids.crossoverEnabled, &F::Set<&S::crossoverEnabled>, &F::Get<&S::crossoverEnabled>));
    AddParameters("FreqShifter", std::move(floats), std::move(bools));
}

float FreqShifter::ChannelShift(float coarse, float fine, float spread, std::uint32_t c, std::uint32_t n) noexcept
{
    float s = coarse + fine;
    // With one channel n - 1 would be 0, so the spread is left out. With two channels and a spread
    // of 10 Hz the offsets are -5 and +5 Hz, and the mean shift stays coarse + fine.
    if (n >= 2)
        s = static_cast<float>(static_cast<double>(s)
                               + (static_cast<double>(c) / static_cast<double>(n - 1) - 0.5) * spread);
    return s;
}

std::uint32_t FreqShifter::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // The order here is what "Param0" to "Param9" mean and differs from the registration order:
    // the pre high-pass comes before the crossover. A new entry also needs the count of 10 below
    // raised.
    const std::uint32_t generic[] = {ids.coarse,        ids.fine, ids.spread,  ids.preHighPassFreq,
                                     ids.crossoverFreq, ids.mix,  ids.wetGain, ids.mirror,
                                     ids.preHighPassEnabled, ids.crossoverEnabled};
    // The first test keeps the unsigned subtraction from wrapping for ids below base. An id of
    // base + 3 gives preHighPassFreq.
    if (parameterId >= base && parameterId - base < 10)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

void FreqShifter::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* buffers, std::uint8_t*) noexcept
{
    auto& state = static_cast<FreqShifterState&>(base);
    // channelCount is 0 until Prepare has run, and then nothing is processed.
    const std::uint32_t n = std::min(GetChannelCount(), state.channelCount);
    if (numFrames == 0 || n == 0)
        return;
    BlockArena& scratch = context.GetBlockArena();
    const ScopedArenaPosition keep(scratch);
    // One set of scratch arrays serves the channels in turn. If one of them cannot be had, the
    // block returns with the buffers untouched, so the input passes dry.
    float* q = scratch.AllocateArray<float>(numFrames);
    float* crossoverCopy = scratch.AllocateArray<float>(numFrames);
    float* dryCopy = scratch.AllocateArray<float>(numFrames);
    if (q == nullptr || crossoverCopy == nullptr || dryCopy == nullptr)
        return;

    const float fs = GetSampleRate();
    // Designs into the fixed sections, here on the audio thread: nothing is allocated.
    const float preFreq = state.preHighPassFreq.Load();
    // Done whether or not the filter is switched on, and for all channels, so that enabling it
    // finds coefficients for the current frequency.
    if (preFreq != state.designedPreHighPass)
    {
        const auto design = ButterworthHighPass4(preFreq, fs);
        for (auto& ch : state.channels)
            ch.preHighPass.SetCoefficients(design);
        state.designedPreHighPass = preFreq;
    }
    const float crossFreq = state.crossoverFreq.Load();
    if (crossFreq != state.designedCrossover)
    {
        const auto low = LinkwitzRiley4(false, crossFreq, fs);
        const auto high = LinkwitzRiley4(true, crossFreq, fs);
        for (auto& ch : state.channels)
        {
            ch.crossoverLow.SetCoefficients(low);
            ch.crossoverHigh.SetCoefficients(high);
        }
        state.designedCrossover = crossFreq;
    }

    const float coarse = state.coarse.Load();
    const float fine = state.fine.Load();
    const float spread = state.spread.Load();
    const float mixSet = state.mix.Load();
    // Written as a greater-than test so that a NaN falls to 0, fully dry. The clamp also keeps 1 -
    // mix from going negative under the square root below.
    const float mix = mixSet > 0.0f ? std::min(mixSet, 1.0f) : 0.0f;
    const bool mirror = state.mirror.Load();
    const bool preHighPass = state.preHighPassEnabled.Load();
    const bool crossover = state.crossoverEnabled.Load();
    // The half-band keeps one side of a real signal's spectrum, which leaves half the amplitude;
    // the factor 2 restores it. At a mix of 0.5 and 0 dB, wetScale is 1.414 and dryScale 0.707.
    const float wetScale = 2.0f * DecibelsToGain(state.wetGain.Load()) * std::sqrt(mix);
    const float dryScale = std::sqrt(1.0f - mix);

    for (std::uint32_t c = 0; c < n; ++c)
    {
        FreqShifterState::Channel& ch = state.channels[c];
        float* x = buffers[c];
        const float s = ChannelShift(coarse, fine, spread, c, n);
        // A NaN or infinity is not kept in the filters, nor in the dry and crossover paths.
        for (std::uint32_t i = 0; i < numFrames; ++i)
            if (! std::isfinite(x[i]))
                x[i] = 0.0f;
        // The input is real, so its imaginary part starts at 0; the array still holds the previous
        // channel's result.
        std::fill_n(q, numFrames, 0.0f);
        // Both copies are taken before the pre high-pass, so that filter acts on the wet path
        // alone.
        if (crossover)
            std::memcpy(crossoverCopy, x, numFrames * sizeof(float));
        if (mix < 1.0f)
            std::memcpy(dryCopy, x, numFrames * sizeof(float));
        if (preHighPass)
            ch.preHighPass.Process(x, numFrames);

        // Chooses whether the shift comes after the half-band (post) or before it. Without mirror,
        // a shift of -300 Hz goes before it: a 100 Hz tone crosses 0 Hz into the stop band and
        // vanishes. With mirror the filter comes first, and the tone is heard at 200 Hz. For
        // upward shifts the choice is reversed.
        const bool post = mirror == (s <= 0.0f);
        if (post != ch.postPath)
        {
            // Swaps the roles of the two angles without a jump. Post uses pathOffset on entry and
            // shiftPhase - pathOffset on exit, the other path the reverse; after this line both
            // angles are what they were, so the signal matches what the filter memories hold.
            ch.pathOffset = ch.shiftPhase - ch.pathOffset;
            ch.postPath = post;
        }
        // Negative because the half-band keeps the negative-frequency side: moving that side down
        // raises the audible pitch. 1000 Hz at a rate of 48000 gives about -0.131 radians per
        // sample.
        const float w = (s * -shifterTwoPi) / fs;
        if (ch.fresh)
        {
            ch.increment = ch.targetIncrement = w;
            ch.glideLeft = 0;
            ch.fresh = false;
        }
        else if (w != ch.targetIncrement)
        {
            // The step glides to the new shift over a fixed count of samples, so that the
            // output does not depend on how the host splits its blocks.
            ch.targetIncrement = w;
            // Starts from the current step, which may itself be in mid-glide. The test above
            // compares with the target, so a glide that spans several blocks is not restarted by
            // each of them.
            ch.incrementStep = (w - ch.increment) / static_cast<float>(FreqShifterState::shiftGlide);
            ch.glideLeft = FreqShifterState::shiftGlide;
        }
        const auto increment = [&ch](std::uint32_t) noexcept
        {
            // Returns the step before moving it on, so the first sample of a glide still uses the
            // old step. The 32nd call sets the target exactly instead of adding, which removes the
            // rounding of the 31 additions.
            const float step = ch.increment;
            if (ch.glideLeft > 0 && --ch.glideLeft == 0)
                ch.increment = ch.targetIncrement;
            else if (ch.glideLeft > 0)
                ch.increment += ch.incrementStep;
            return step;
        };

        if (post)
        {
            for (std::uint32_t i = 0; i < numFrames; ++i)
            {
                // The quarter turns move the spectrum up by fs / 4, so the side from -fs / 2 to 0
                // lies centred on 0 in the pass band and the other side falls into the stop band.
                Rotate(x[i], q[i], QuarterAngle(ch.entryQuarter++, 1.0f) + ch.pathOffset);
            }
            ch.inPhase.Process(x, numFrames);
            ch.quadrature.Process(q, numFrames);
            for (std::uint32_t i = 0; i < numFrames; ++i)
            {
                // Undoes the quarter turns and applies the shift after filtering. Entry and exit
                // have separate counters because each loop runs through the whole block; both
                // advance by numFrames and stay in step.
                Rotate(x[i], q[i], QuarterAngle(ch.exitQuarter++, -1.0f) + ch.shiftPhase - ch.pathOffset);
                ch.shiftPhase = WrapPhase(ch.shiftPhase + increment(i));
            }
        }
        else
        {
            for (std::uint32_t i = 0; i < numFrames; ++i)
            {
                // Here the shift is applied before filtering, so what it carries past 0 Hz is
                // removed by the half-band.
                Rotate(x[i], q[i], QuarterAngle(ch.entryQuarter++, 1.0f) + ch.shiftPhase - ch.pathOffset);
                ch.shiftPhase = WrapPhase(ch.shiftPhase + increment(i));
            }
            ch.inPhase.Process(x, numFrames);
            ch.quadrature.Process(q, numFrames);
            for (std::uint32_t i = 0; i < numFrames; ++i)
            {
                Rotate(x[i], q[i], QuarterAngle(ch.exitQuarter++, -1.0f) + ch.pathOffset);
            }
        }

        // The swap above can leave a value up to about two half turns out of range; wrapping by
        // whole turns does not change the rotation.
        ch.pathOffset = WrapPhase(ch.pathOffset);
        ch.entryQuarter &= 3u;
        ch.exitQuarter &= 3u;

        for (std::uint32_t i = 0; i < numFrames; ++i)
            x[i] *= wetScale;
        // The imaginary part is dropped from here on; the output is the real part in x.
        if (mix < 1.0f)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                x[i] += dryCopy[i] * dryScale;
        if (crossover)
        {
            // The high-pass covers wet and dry together, and the low band comes from the untouched
            // input, so below the crossover neither mix nor wet gain has an effect.
            ch.crossoverHigh.Process(x, numFrames);
            ch.crossoverLow.Process(crossoverCopy, numFrames);
            for (std::uint32_t i = 0; i < numFrames; ++i)
                x[i] += crossoverCopy[i];
        }
    }
}

void FreqShifter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    auto& state = static_cast<FreqShifterState&>(base);
    // pathOffset stays, and the entry and exit angles still add up to the shift phase, now 0.
    // Filter memories, quarter counts and an unfinished glide wait as they are for the next audio
    // block.
    for (auto& ch : state.channels)
        ch.shiftPhase = 0.0f;
}

} // namespace qel
