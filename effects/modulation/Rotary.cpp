/*
 * Renders a turning horn and drum on a fixed 64-frame grid whose position lives in the state, so a
 * step may start in one call and end in a later one. ProcessAudio sums up to two channels into a
 * saturated mono signal, overwrites those channels with the drum band, then adds the horn through
 * its delay line, box reverb and taps. Prepare on the shared state allocates this storage and a
 * reserve for voices; CloneInto lends one of them out, and the copy's own Prepare must run before
 * it renders. The parameter values are separate from that storage and are read at the start of a
 * call.
 */
#include "effects/modulation/Rotary.h"

#include "dsp/BasicDesigns.h"
#include "dsp/FirstOrderSection.h"
#include "dsp/ResampleSignal.h"
#include "effects/modulation/RotaryHornData.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

QEL_REGISTER_ELEMENT(Rotary, &qel::ElementTypeRegistration::CreateNamed<qel::Rotary>)

namespace qel
{

namespace
{

// Frames per step: 750 steps a second at 48 kHz. The work buffers in ProcessAudio have this size,
// so a segment must never be longer.
constexpr std::uint32_t kStep = 64;
constexpr float kHalfSqrt = 0.70710677f;

using rotary_parameters::RegisterBool;
using rotary_parameters::RegisterFloat;
using rotary_parameters::RegisterInt;

// The index is the stored value: ProcessAudio glides to standstill for 0, to the chorale speed for
// 1 and to the tremolo speed for 2.
constexpr std::array<const char*, 3> kSpeedModeTexts{"Brake", "Chorale", "Tremolo"};
// Values 1 and 2 choose the response; 2 also gives the horn the full band instead of the part
// above the crossover.
constexpr std::array<const char*, 3> kHornFilterTexts{"Off", "Horn A", "Horn B"};
// Must stay above rotaryIdsRegisteredAtStart: start-up initialisation within one source follows
// the order of definition, and the registration reads these names.
const std::array<const char*, kRotaryModelCount> kModelTexts = [] {
    std::array<const char*, kRotaryModelCount> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = RotaryCabinetModels()[i].name;
    return names;
}();

// Runs once, through the static in GetIds. Each default here equals the initial value of the
// matching RotaryState member; change both together, or a fresh element differs from its described
// default.
Rotary::Ids RegisterRotaryParameters()
{
    Rotary::Ids ids{};
    ids.tremoloSpeed = RegisterFloat("TremoloSpeed", "Tremolo", 3.0f, 10.0f, ParameterUnit::Hertz, 6.8f);
    ids.choraleSpeed = RegisterFloat("ChoraleSpeed", "Chorale", 0.1f, 3.0f, ParameterUnit::Hertz, 0.8f);
    ids.speedMode = RegisterInt("SpeedMode", "Speed Mode", 0, 2, 2, kSpeedModeTexts);
    ids.model = RegisterInt("Model", "Model", 0, kRotaryModelCount - 1, 0, kModelTexts);
    ids.micDistance = RegisterFloat("MicDistance", "Mic Distance", 0.0f, 10.0f, ParameterUnit::Generic, 1.0f, 7,
                                          std::make_shared<LogMapper>(0.0f, 10.0f, 0.1f));
    ids.micAngle = RegisterFloat("MicAngle", "Mic Angle", 0.0f, 180.0f, ParameterUnit::Generic, 90.0f);
    ids.drive = RegisterFloat("Drive", "Drive", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.order = RegisterInt("Order", "Order", 0, kRotaryMaxOrder, 2);
    ids.reflection = RegisterFloat("Reflection", "Reflection", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.9f);
    ids.boxReverb = RegisterBool("BoxReverb", "Box Reverb", true);
    ids.hornFilter = RegisterInt("HornFilter", "HornFilter", 0, 2, 1, kHornFilterTexts);
    ids.drumVolume = RegisterFloat("DrumVolume", "Drum Vol.", 0.0f, 1.0f, ParameterUnit::LinearGain, 1.0f);
    ids.hornVolume = RegisterFloat("HornVolume", "Horn Vol.", 0.0f, 1.0f, ParameterUnit::LinearGain, 1.0f);
    ids.radius = RegisterFloat("Radius", "Radius", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    ids.drumCrossover = RegisterBool("DrumCrossover", "Drum Crossover", true);
    ids.drumHP = RegisterBool("DrumHP", "Drum HP", true);
    return ids;
}

// Forces the registration at start-up, before an element of this type has been built; nothing
// reads the reference itself.
[[maybe_unused]] const Rotary::Ids& rotaryIdsRegisteredAtStart = Rotary::GetIds();

/** The stored horn set of the exact rate, else the one of the nearest rate. */
const RotaryHornSet& NearestHornSet(std::uint32_t rate, bool& exact) noexcept
{
    // Needs at least one stored set. The distances are taken in double because the unsigned rates
    // would wrap when subtracted, and the strict comparison keeps the earlier set on a tie.
    const RotaryHornSet* best = &kRotaryHornSets[0];
    for (const auto& set : kRotaryHornSets)
        if (std::abs(static_cast<double>(set.rate) - rate) < std::abs(static_cast<double>(best->rate) - rate))
            best = &set;
    exact = best->rate == rate;
    return *best;
}

// Rotates in the x-z plane and leaves the height, y, alone: a quarter turn takes {0, 0, 1} to {-1,
// 0, 0}. The result is scaled back to length 1 so that rounding does not build up over many steps.
void Turn(std::array<double, 3>& direction, double delta) noexcept
{
    const double c = std::cos(delta), s = std::sin(delta);
    const double x = direction[0] * c - direction[2] * s;
    const double z = direction[2] * c + direction[0] * s;
    const double length = std::sqrt(x * x + direction[1] * direction[1] + z * z);
    // A zero or NaN length fails this test and keeps the old direction instead of dividing by it.
    if (length > 0.0)
        direction = {x / length, direction[1] / length, z / length};
}

/** exp(-ln 3 / (T b)): after T seconds a third of the distance to the target is left. */
float GlideCoefficient(double seconds, double subBlocksPerSecond) noexcept
{
    // The number of steps in the glide time. With 0.5 s at 750 steps a second it is 375, the
    // coefficient is about 0.99707, and its 375th power is 1/3. A count of zero or less gives 0,
    // which jumps straight to the target.
    const double tb = seconds * subBlocksPerSecond;
    return tb > 0.0 ? static_cast<float>(std::exp(-std::log(3.0) / tb)) : 0.0f;
}

} // namespace

//==================================================================================================

RotaryState::RotaryState(const RotaryState& other) noexcept
    : ProcessingElementState(other), tremoloSpeed(other.tremoloSpeed), choraleSpeed(other.choraleSpeed),
      speedMode(other.speedMode), micDistance(other.micDistance), micAngle(other.micAngle), drive(other.drive),
      radius(other.radius), order(other.order), model(other.model), reflection(other.reflection),
      boxReverb(other.boxReverb), hornFilter(other.hornFilter), drumVolume(other.drumVolume),
      hornVolume(other.hornVolume), drumHP(other.drumHP), drumCrossover(other.drumCrossover)
{
}

RotaryState::~RotaryState() = default;

// Takes the values from this state but the processing from the shared one, since this may be the
// voice template, which has none to lend.
ElementState* RotaryState::CloneInto(BlockArena& arena) const
{
    const auto* shared = static_cast<const RotaryState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> RotaryState* {
            // The copy is built in place in the arena, so cloning takes no heap memory for it.
            void* memory = arena.Allocate(sizeof(RotaryState));
            return memory != nullptr ? new (memory) RotaryState(*this) : nullptr;
        },
        &RotaryState::dsp);
}

namespace
{

/** What the rate sets: lines, crossover, drum high-pass and horn responses. Allocates. */
void BuildRotaryDsp(RotaryState::Dsp& d, float sampleRate)
{
    // PlaceRotary reads this rate, so it has to run after this function.
    d.rate = sampleRate;
    // Makes the next frame open a new step, so shelves and taps are designed for the new rate
    // before they are used.
    d.stepPosition = 0;
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    // One second plus 128 frames. RotaryLineBytes repeats this sum and must change with it.
    d.hornLine.Resize(rate + 128);
    for (auto& line : d.modeLines)
        line.Resize(rate + 128);
    d.crossover.SetCoefficients(MakeLowpassCoeffs(800.0 / sampleRate, kHalfSqrt));
    d.drumHighpass.SetCoefficients(MakeHighpassCoeffs(42.0 / sampleRate, kHalfSqrt));
    bool exact = false;
    const RotaryHornSet& set = NearestHornSet(rate, exact);
    InstallRotaryFir(d.hornA, set.responseA, set.countA, set.rate, rate, true);
    InstallRotaryFir(d.hornB, set.responseB, set.countB, set.rate, rate, true);
}

/** The bytes BuildRotaryDsp takes for its lines at the rate (the responses are small beside). */
std::size_t RotaryLineBytes(float sampleRate) noexcept
{
    // Seven lines: the horn's and the six modes'. At 48000 Hz, 48128 frames round up to 65536,
    // which makes 7 * 65536 * 4 = 1835008 bytes.
    return 7 * std::bit_ceil(static_cast<std::size_t>(sampleRate) + 128) * sizeof(float);
}

/** What the values set: the microphones and the taps of the horn's position. No allocation. */
void PlaceRotary(const RotaryState& s, RotaryState::Dsp& d) noexcept
{
    // Clamped because the value is an index into the models.
    const auto& row = RotaryCabinetModels()[static_cast<std::size_t>(std::clamp(s.model.Load(), 0, kRotaryModelCount - 1))];
    d.microphones = PlaceRotaryMicrophones(row, std::max(0.0f, s.micDistance.Load()), s.micAngle.Load());
    // Written to previousTaps, not taps: the first step then ramps from the horn's present
    // position to its new one.
    ComputeRotaryHornTaps(row, std::clamp(s.radius.Load(), 0.0f, 1.0f), std::clamp(s.order.Load(), 0, kRotaryMaxOrder),
                          s.reflection.Load(), d.hornDirection, d.microphones, d.rate, d.previousTaps);
}

} // namespace

void RotaryState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    // Goes first, as ReserveVoiceCopies reads the rate back with GetSampleRate().
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest, its rotors at standstill where the template's are.
        Dsp& d = *dsp.Get();
        // The borrowed storage may still hold another voice's sound. Reset clears that and the
        // speeds but leaves directions, shelf coefficients and taps, which are therefore set one
        // by one below.
        Reset();
        d.hornDirection = {0.0, 0.0, 1.0};
        d.drumDirection = {0.0, 0.0, 1.0};
        d.shelfFrom = {};
        // The first step copies shelfTo into shelfFrom before designing the new shelf, so this is
        // the value its ramp starts from.
        d.shelfTo = {};
        d.taps = {};
        d.tapCount = 0;
        d.hornSounds = false;
        // Last, because the taps are computed from the direction set above. The rate was stored
        // when the shared state built this storage.
        PlaceRotary(*this, d);
        return;
    }
    // Written as a negated comparison so that a NaN rate is turned away too.
    if (GetOwner().GetSharedState() != this || !(sampleRate > 0.0f))
        return; // the voice template renders nothing: no storage
    Dsp& d = dsp.MakeOwn();
    BuildRotaryDsp(d, sampleRate);
    PlaceRotary(*this, d);
    ReserveVoiceCopies();
}

// All allocation for voices happens here, so that CloneInto and a copy's Prepare need none on the
// audio thread.
void RotaryState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // Without a rate the count is 0, which drops the reserve.
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(RotaryLineBytes(rate)) : 0;
    dsp.Reserve(count, [&] {
        // Only what depends on the rate is built; microphones and taps depend on a voice's own
        // values and are placed in its Prepare.
        auto made = std::make_unique<Dsp>();
        BuildRotaryDsp(*made, rate);
        return made;
    });
}

void RotaryState::Reset() noexcept
{
    // The voice template and a state not yet prepared have nothing to clear.
    if (dsp.Get() == nullptr)
        return;
    Dsp& d = *dsp.Get();
    d.hornLine.Clear();
    for (auto& line : d.modeLines)
        line.Clear();
    d.modeDampers.fill(0.0f);
    d.hornA.Reset();
    d.hornB.Reset();
    d.crossover.Reset();
    d.drumHighpass.Reset();
    // From zero the speeds glide up to their targets again; the directions stay, so the rotors
    // start off from where they stood.
    d.hornSpeed = 0.0f;
    d.drumSpeed = 0.0f;
    d.stepPosition = 0;
    d.shelfMemory.fill(0.0f);
}

//==================================================================================================

const Rotary::Ids& Rotary::GetIds()
{
    // A function-local static: whichever caller comes first registers, later ones get the same
    // ids.
    static const Ids ids = RegisterRotaryParameters();
    return ids;
}

Rotary::Rotary(const String& instanceName) : RotaryElement("Rotary", instanceName)
{
    // Must come before the lookups below, which dereference what the registry finds.
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = RotaryState;
    using E = Rotary;
    // Joins the registered description of an id to the accessors of one state member. An id must
    // go through the helper of the type it was registered with.
    const auto f = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    const auto i = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindInt(id), *this, setter, getter); };
    const auto b = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindBool(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(f(ids.tremoloSpeed, &E::Set<&S::tremoloSpeed, float>, &E::Get<&S::tremoloSpeed>));
    floats.push_back(f(ids.choraleSpeed, &E::Set<&S::choraleSpeed, float>, &E::Get<&S::choraleSpeed>));
    floats.push_back(f(ids.micDistance, &E::Set<&S::micDistance, float>, &E::Get<&S::micDistance>));
    floats.push_back(f(ids.micAngle, &E::Set<&S::micAngle, float>, &E::Get<&S::micAngle>));
    floats.push_back(f(ids.drive, &E::Set<&S::drive, float>, &E::Get<&S::drive>));
    floats.push_back(f(ids.reflection, &E::Set<&S::reflection, float>, &E::Get<&S::reflection>));
    floats.push_back(f(ids.drumVolume, &E::Set<&S::drumVolume, float>, &E::Get<&S::drumVolume>));
    floats.push_back(f(ids.hornVolume, &E::Set<&S::hornVolume, float>, &E::Get<&S::hornVolume>));
    floats.push_back(f(ids.radius, &E::Set<&S::radius, float>, &E::Get<&S::radius>));
    ParameterInfoList<bool> bools;
    bools.push_back(b(ids.boxReverb, &E::Set<&S::boxReverb, bool>, &E::Get<&S::boxReverb>));
    bools.push_back(b(ids.drumCrossover, &E::Set<&S::drumCrossover, bool>, &E::Get<&S::drumCrossover>));
    bools.push_back(b(ids.drumHP, &E::Set<&S::drumHP, bool>, &E::Get<&S::drumHP>));
    ParameterInfoList<int> ints;
    ints.push_back(i(ids.speedMode, &E::Set<&S::speedMode, int>, &E::Get<&S::speedMode>));
    ints.push_back(i(ids.order, &E::Set<&S::order, int>, &E::Get<&S::order>));
    ints.push_back(i(ids.model, &E::Set<&S::model, int>, &E::Get<&S::model>));
    ints.push_back(i(ids.hornFilter, &E::Set<&S::hornFilter, int>, &E::Get<&S::hornFilter>));
    AddParameters("Rotary", std::move(floats), std::move(bools), std::move(ints), {});
}

std::uint32_t Rotary::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // The position in this table is the generic number, so the order must not change: base + 3
    // gives Drive, base + 15 DrumCrossover, and base + 16 falls through to the base class.
    const std::uint32_t generic[] = {ids.speedMode,  ids.choraleSpeed, ids.tremoloSpeed, ids.drive,
                                     ids.micAngle,   ids.micDistance,  ids.order,        ids.reflection,
                                     ids.boxReverb,  ids.hornFilter,   ids.hornVolume,   ids.drumVolume,
                                     ids.model,      ids.radius,       ids.drumHP,       ids.drumCrossover};
    if (parameterId >= base && parameterId - base < std::size(generic))
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

void Rotary::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                          float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<RotaryState&>(base);
    RotaryState::Dsp* dsp = state.GetDsp();
    // Without processing the channels are left as they came in.
    if (numFrames == 0 || dsp == nullptr)
        return;
    RotaryState::Dsp& d = *dsp;
    const double rate = d.rate;
    // There are two microphones, so at most two channels are read and written; a single channel
    // hears the first.
    const std::uint32_t n = std::min<std::uint32_t>(GetChannelCount(), 2);

    // Values are held to their ranges where they are used: a modulated or scripted int never
    // indexes past a table.
    const auto& row =
        RotaryCabinetModels()[static_cast<std::size_t>(std::clamp(state.model.Load(), 0, kRotaryModelCount - 1))];
    const int order = std::clamp(state.order.Load(), 0, kRotaryMaxOrder);
    const int speedMode = state.speedMode.Load();
    const int hornFilter = state.hornFilter.Load();
    const double radius = std::clamp(static_cast<double>(state.radius.Load()), 0.0, 1.0);
    const double reflection = state.reflection.Load();
    const float drumVolume = state.drumVolume.Load();
    const float hornVolume = state.hornVolume.Load();
    const bool crossoverOn = state.drumCrossover.Load();
    const bool highpassOn = state.drumHP.Load();
    const bool boxReverbOn = state.boxReverb.Load();
    // A mode other than 1 or 2 counts as brake, so the value needs no clamp.
    const float target =
        speedMode == 2 ? state.tremoloSpeed.Load() : (speedMode == 1 ? state.choraleSpeed.Load() : 0.0f);

    d.microphones = PlaceRotaryMicrophones(row, std::max(0.0f, state.micDistance.Load()), state.micAngle.Load());
    // Needs the microphone radius placed on the line above.
    const RotaryBoxReverbSetting reverb = DesignRotaryBoxReverb(row, rate, d.microphones.radius);
    // Takes 3 dB off per order: a factor of 1 at order 0, about 0.5 at order 2.
    const float compensation = std::pow(10.0f, -0.15f * static_cast<float>(order));
    // Drive 0 to 1 gives 0.1 to 10. As v is never 0, the division for k is always defined. With
    // tanh(v) * k = 1 the drive bends the curve but keeps its full-scale point.
    const float v = std::pow(10.0f, 2.0f * std::clamp(state.drive.Load(), 0.0f, 1.0f) - 1.0f);
    const float k = 1.0f / std::tanh(v);
    // Dividing by the root of the channel count puts the full-scale point of a stereo sum at
    // 1.414, two equal channels at 0.707 each.
    const float inputScale = n > 0 ? v / std::sqrt(static_cast<float>(n)) : 0.0f;

    // Glide coefficients for steps of 64 frames: after the time a third of the distance is left.
    const double stepsPerSecond = rate / kStep;
    const float hornDecel = GlideCoefficient(15.0 / 11.0, stepsPerSecond);
    const float hornAccel = GlideCoefficient(0.5, stepsPerSecond);
    const float drumAccel = GlideCoefficient(15.0 / 11.0, stepsPerSecond);
    const float drumDecel = GlideCoefficient(182.0 / 55.0, stepsPerSecond);

    std::array<float, kStep> mono{}, drum{}, low{};
    for (std::uint32_t p = 0; p < numFrames;)
    {
        if (d.stepPosition == 0)
        {
            // A new step: the rotors glide and turn, the shelves and the taps get their targets.
            const float drumTarget = -0.9f * target;
            // The drum's target is negative, so a speed above it means speeding up. Tremolo at 6.8
            // Hz gives -6.12: from rest the drum uses drumAccel and is at -4.08 after 15/11 s. On
            // brake the target is 0, the speed lies below it and drumDecel applies.
            d.drumSpeed = drumTarget + (d.drumSpeed > drumTarget ? drumAccel : drumDecel) * (d.drumSpeed - drumTarget);
            d.hornSpeed = target + (d.hornSpeed > target ? hornDecel : hornAccel) * (d.hornSpeed - target);
            // The angle covered in one step: at -6.12 Hz and 48 kHz about 2.9 degrees, against the
            // horn's turn.
            Turn(d.drumDirection, 2.0 * std::numbers::pi * kStep * d.drumSpeed / rate);
            for (std::uint32_t c = 0; c < 2; ++c)
            {
                const auto& m = d.microphones.position[c];
                const auto& dir = d.drumDirection;
                const double dot = dir[0] * m[0] + dir[1] * m[1] + dir[2] * m[2];
                const double lengths = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2])
                                       * std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
                // The cosine between drum and microphone; a vector of no length counts as side-on
                // instead of giving 0/0.
                const double cosTheta = dot == 0.0 || lengths == 0.0 ? 0.0 : dot / lengths;
                // Each ramp starts where the last one ended, so the coefficients do not jump
                // between steps.
                d.shelfFrom[c] = d.shelfTo[c];
                // The first gain stays at the drum volume while the second follows the angle: the
                // full volume facing the microphone, 0.723 of it side-on and 0.446 facing away.
                d.shelfTo[c] = DesignFirstOrderShelf(50.0 / rate, drumVolume, (0.723 + 0.277 * cosTheta) * drumVolume);
            }
            // Decided once per step, so the horn is rendered only in steps that computed its taps.
            // While it is silent its direction and line stand still, though its speed goes on
            // gliding.
            d.hornSounds = hornVolume > 0.0f;
            if (d.hornSounds)
            {
                Turn(d.hornDirection, 2.0 * std::numbers::pi * kStep * d.hornSpeed / rate);
                d.tapCount = ComputeRotaryHornTaps(row, radius, order, reflection, d.hornDirection, d.microphones, rate,
                                                   d.taps);
            }
        }
        // Ends at the step or the call, whichever is nearer. Two calls of 100 frames from position
        // 0 run as 64 and 36, then 28, 64 and 8.
        const std::uint32_t len = std::min(kStep - d.stepPosition, numFrames - p);

        // Input stage: the channels summed, saturated and normalised so that full scale stays.
        std::fill_n(mono.begin(), len, 0.0f);
        for (std::uint32_t c = 0; c < n; ++c)
            for (std::uint32_t j = 0; j < len; ++j)
                mono[j] += channels[c][p + j];
        for (std::uint32_t j = 0; j < len; ++j)
        {
            const float x = std::tanh(mono[j] * inputScale) * k;
            // A NaN stops here, before it can settle in the recursive filters or the delay lines;
            // an infinite sample has already been bounded by tanh.
            mono[j] = std::isfinite(x) ? x : 0.0f;
        }

        // Crossover: the drum takes the low band; the horn the rest, inverted.
        std::copy_n(mono.begin(), len, drum.begin());
        if (crossoverOn)
            d.crossover.Process(drum.data(), len);
        if (highpassOn)
            d.drumHighpass.Process(drum.data(), len);
        // Horn B skips this and gets the whole saturated signal, not inverted.
        if (hornFilter != 2)
        {
            const float* lp = drum.data();
            if (!crossoverOn)
            {
                // The drum keeps its full band, but the horn still needs the low one to subtract,
                // so the crossover runs on a copy. On either path its history takes in each frame
                // once.
                std::copy_n(drum.begin(), len, low.begin());
                d.crossover.Process(low.data(), len);
                lp = low.data();
            }
            for (std::uint32_t j = 0; j < len; ++j)
                mono[j] = lp[j] - mono[j];
        }

        // The drum through its shelves, whose coefficients ramp across the step.
        for (std::uint32_t c = 0; c < n; ++c)
        {
            // The input is overwritten from here on; everything later works from mono and drum.
            float* out = channels[c] + p;
            const FirstOrderCoeffs& a = d.shelfFrom[c];
            const FirstOrderCoeffs& b = d.shelfTo[c];
            float z = d.shelfMemory[c];
            for (std::uint32_t j = 0; j < len; ++j)
            {
                // Runs from 0 to 63/64 by the position in the step, not in the segment, so a split
                // step ramps the same. The target itself is reached at the next step's first
                // frame.
                const float t = static_cast<float>(d.stepPosition + j) * (1.0f / kStep);
                const float b0 = a.b0 + (b.b0 - a.b0) * t, b1 = a.b1 + (b.b1 - a.b1) * t, a1 = a.a1 + (b.a1 - a.a1) * t;
                const float x = drum[j];
                const float y = b0 * x + z;
                z = b1 * x - a1 * y;
                out[j] = y;
            }
            // A value that is not finite would otherwise circulate in every later call.
            d.shelfMemory[c] = std::isfinite(z) ? z : 0.0f;
        }

        if (d.hornSounds)
        {
            // Applied before the line, so a change is heard only as the delayed sound arrives.
            if (hornVolume != 1.0f)
                for (std::uint32_t j = 0; j < len; ++j)
                    mono[j] *= hornVolume;
            if (hornFilter == 2)
                d.hornB.Process(len, mono.data());
            else if (hornFilter == 1)
                d.hornA.Process(len, mono.data());
            float* out[2] = {n > 0 ? channels[0] + p : nullptr, n > 1 ? channels[1] + p : nullptr};
            // Read before the write, while it is still the index of this segment's first frame;
            // first + j then names frame j.
            const std::uint32_t first = d.hornLine.GetPosition();
            d.hornLine.WriteBlock(mono.data(), len);
            // Adds to the drum already in the channels. While switched off, the mode lines are not
            // touched and keep their content.
            if (boxReverbOn)
                for (std::uint32_t j = 0; j < len; ++j)
                    RunRotaryBoxReverb(d, reverb, out, j, n, first + j);
            RenderRotaryHornTaps(d, out, n, len, d.stepPosition, first, compensation);
        }
        d.stepPosition += len;
        p += len;
        // May be reached in a later call than the one that opened the step. The taps become the
        // start of the next ramp; after a silent step the last ones heard stay in place.
        if (d.stepPosition == kStep)
        {
            d.stepPosition = 0;
            if (d.hornSounds)
                for (std::size_t mic = 0; mic < 2; ++mic)
                    std::copy_n(d.taps[mic].begin(), d.tapCount, d.previousTaps[mic].begin());
        }
    }
}

} // namespace qel
