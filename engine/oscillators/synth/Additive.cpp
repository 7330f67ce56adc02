/*
 * Implements an additive oscillator whose voices sum up to three banks of partials computed from
 * one spectrum. Parameter setters and UpdatePitch store values in a voice's spectrum, mark the
 * stages that depend on them and set changed; RenderFrames then has UpdatePartials recompute the
 * spectrum and pass frequencies and amplitudes to the banks. Voice data is large and comes from a
 * lock-free pool of 64 slots, with the block arena as fallback. DoInit prepares the pool, and
 * BeginVoice must precede a note's first render, because it fixes the number of copies and
 * requests fresh phases.
 */
#include "engine/oscillators/synth/Additive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <utility>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/oscillators/synth/OscillatorKeygroupLink.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

namespace qel
{

namespace
{

using AdditiveSp = AdditiveSpectrum;

/** The stages a parameter's setter marks dirty, one bit per AdditiveSpectrum::Stage. */
using AdditiveMarks = unsigned;
constexpr AdditiveMarks AdditiveMark(AdditiveSp::Stage stage)
{
    return 1u << stage;
}
// The setter marks just the bits it is given, so a parameter's set names each later stage that
// must follow. New frequencies also renew the filter gains and the amplitudes.
constexpr AdditiveMarks additiveFrequencyMarks =
    AdditiveMark(AdditiveSp::partialList) | AdditiveMark(AdditiveSp::voiceFrequencies) |
    AdditiveMark(AdditiveSp::filterGains) | AdditiveMark(AdditiveSp::amplitudes);
constexpr AdditiveMarks additiveFilterMarks =
    AdditiveMark(AdditiveSp::filterGains) | AdditiveMark(AdditiveSp::amplitudes);

// Indexed by the FilterType value, so order and count must match its range of 0 to 5 and the bound
// in the text function below.
const char* const additiveFilterTypeTexts[6] = {"LP-BW", "BP-BW", "HP-BW", "LP-Res", "BP-Res", "HP-Res"};

ParameterDescription<float> AdditiveFloat(const char* id, float min, float max, float defaultValue,
                                          ParameterUnit unit = ParameterUnit::Generic, float logOffset = -1.0f)
{
    // An offset of 0 is a valid logarithmic mapping, used by Cutoff and Q; that is why the default
    // for a linear parameter is negative.
    const bool logarithmic = logOffset >= 0.0f;
    return ParameterDescription<float>(id, min, max, unit, logarithmic ? 7 : 0,
                                       logarithmic ? std::make_shared<LogMapper>(min, max, logOffset) : nullptr,
                                       ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
}

Additive::ParameterIds RegisterAdditiveParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    Additive::ParameterIds ids;
    using U = ParameterUnit;
    ids.stretch = registry.RegisterFloat(AdditiveFloat("Stretch", 0.0f, 1.0f, 0.0f));
    ids.slope = registry.RegisterFloat(AdditiveFloat("Slope", -1.0f, 1.0f, 0.0f));
    ids.evenOdd = registry.RegisterFloat(AdditiveFloat("EvenOdd", -1.0f, 1.0f, 0.0f));
    ids.combFreq = registry.RegisterFloat(AdditiveFloat("CombFreq", 0.0f, 1.0f, 0.0f));
    ids.combDepth = registry.RegisterFloat(AdditiveFloat("CombDepth", -1.0f, 1.0f, 0.0f));
    ParameterDescription<bool> safeBass("SafeBass", false);
    safeBass.SetDisplayName("Keep Bass");
    ids.safeBass = registry.RegisterBool(safeBass);
    ids.harmShift = registry.RegisterFloat(AdditiveFloat("HarmShift", 0.0f, 48.0f, 0.0f));
    ids.cutoff = registry.RegisterFloat(AdditiveFloat("Cutoff", 20.0f, 20000.0f, 20000.0f, U::Hertz, 0.0f));
    ids.q = registry.RegisterFloat(AdditiveFloat("Q", 0.5f, 100.0f, 1.0f, U::Generic, 0.0f));
    ids.dissonance =
        registry.RegisterFloat(AdditiveFloat("Dissonance", 0.0f, 8.0f, 1.0f, U::PercentNormalized, 0.125f));
    ids.quantizeDissonance = registry.RegisterBool(ParameterDescription<bool>("QuantizeDissonance", false));
    ids.freqShift = registry.RegisterFloat(AdditiveFloat("FreqShift", 0.0f, 20000.0f, 0.0f, U::Hertz, 1.0f));
    ids.beating = registry.RegisterFloat(AdditiveFloat("Beating", 0.0f, 10.0f, 0.0f, U::Hertz, 1.0f));
    ids.detune = registry.RegisterFloat(AdditiveFloat("Detune", 0.0f, 40.0f, 0.0f, U::Cents));
    ParameterDescription<int> filterType("FilterType", 0, 0, 5, U::Generic);
    filterType.SetValueToTextFunction([](const Element*, int v)
                                      { return v >= 0 && v < 6 ? String(additiveFilterTypeTexts[v]) : String(); });
    ids.filterType = registry.RegisterInt(filterType);
    ids.numVoices = registry.RegisterInt(ParameterDescription<int>("NumVoices", 1, 1, 3, U::Generic));
    ids.filterOrder = registry.RegisterFloat(AdditiveFloat("FilterOrder", 0.0f, 8.0f, 4.0f));
    // Integer descriptions take the default before the range, here 256 within 1 to 256, while
    // AdditiveFloat takes the default after it.
    ParameterDescription<int> maxHarmonics("MaxHarmonics", 256, 1, 256, U::Generic);
    maxHarmonics.SetDisplayName("Max Partials");
    ids.maxHarmonics = registry.RegisterInt(maxHarmonics);
    auto rampTime = AdditiveFloat("RampTime", 0.0f, 1000.0f, 5.0f, U::MilliSeconds, 1.0f);
    rampTime.SetDisplayName("Ramp Time");
    ids.rampTime = registry.RegisterFloat(rampTime);
    auto startPhase = AdditiveFloat("StartPhase", 0.0f, 1.0f, 0.0f, U::PercentNormalized);
    startPhase.SetDisplayName("Start Phase");
    ids.startPhase = registry.RegisterFloat(startPhase);
    auto phaseSpread = AdditiveFloat("PhaseSpread", 0.0f, 1.0f, 1.0f, U::PercentNormalized);
    phaseSpread.SetDisplayName("Phase Spread");
    ids.phaseSpread = registry.RegisterFloat(phaseSpread);
    return ids;
}

// Binding this reference runs the registration during static initialisation, before an Additive is
// constructed at run time.
[[maybe_unused]] const Additive::ParameterIds& additiveRegisteredAtStart = Additive::ParameterIds::Get();

/** A record bound to one field of the spectrum: the setter stores and marks the stages. */
template <typename T>
std::unique_ptr<ParameterInfo<T>> AdditiveSpectrumInfo(const ParameterDescription<T>* description, T AdditiveSp::*field,
                                                       AdditiveMarks marks)
{
    typename ParameterInfo<T>::Setter setter =
        [field, marks](ElementState* state, const ParameterInfoBase::IndexArguments&, T value)
    {
        auto* const s = static_cast<AdditiveState*>(state);
        // A clone can lack data when neither the pool nor the arena had room; the value is then
        // dropped.
        if (s == nullptr || ! s->HasData())
            return;
        AdditiveSpectrum& spectrum = s->GetSpectrum();
        spectrum.*field = value;
        for (int stage = 0; stage < AdditiveSp::numStages; ++stage)
            if ((marks & (1u << stage)) != 0)
                spectrum.dirty[stage] = true;
        // Without this UpdatePartials would return at once and the marked stages would wait for
        // another change.
        s->changed = true;
    };
    typename ParameterInfo<T>::Getter getter = [field](const ElementState* state,
                                                       const ParameterInfoBase::IndexArguments&) -> T
    {
        const auto* const s = static_cast<const AdditiveState*>(state);
        // Without data the getter reports 0 or false, not the parameter's default.
        return s != nullptr && s->HasData() ? s->GetSpectrum().*field : T{};
    };
    return std::make_unique<ParameterInfo<T>>(*description, std::move(setter), std::move(getter), std::uint8_t{0},
                                              ParameterInfoBase::IndexArguments{});
}

/** A record bound to one field of the state that no stage depends on: the setter only stores. */
template <typename T>
std::unique_ptr<ParameterInfo<T>> AdditiveStateInfo(const ParameterDescription<T>* description, T AdditiveState::*field)
{
    // No stage is marked, so the value waits for its next reader: rampTime counts from the next
    // update of the partials, while numVoices, startPhase and phaseSpread take effect when a note
    // begins.
    typename ParameterInfo<T>::Setter setter =
        [field](ElementState* state, const ParameterInfoBase::IndexArguments&, T value)
    {
        if (state != nullptr)
            static_cast<AdditiveState*>(state)->*field = value;
    };
    typename ParameterInfo<T>::Getter getter = [field](const ElementState* state,
                                                       const ParameterInfoBase::IndexArguments&) -> T
    { return state != nullptr ? static_cast<const AdditiveState*>(state)->*field : T{}; };
    return std::make_unique<ParameterInfo<T>>(*description, std::move(setter), std::move(getter), std::uint8_t{0},
                                              ParameterInfoBase::IndexArguments{});
}

} // namespace

//==================================================================================================

void AdditiveVoicePool::Prepare()
{
    // A repeated call must not replace the slots, since voices may hold pointers into them.
    if (slots != nullptr)
        return;
    slots = std::make_unique<AdditiveVoiceData[]>(numSlots);
    // Sets the 64 bits, one per free slot. It comes after the allocation and with release order,
    // so a thread that sees a free bit also sees the slots.
    freeSlots.store(~std::uint64_t{0}, std::memory_order_release);
}

// Claims the lowest free slot without a lock and returns null when none is left. The slot keeps
// its previous contents, which CloneInto overwrites.
AdditiveVoiceData* AdditiveVoicePool::Take() noexcept
{
    static_assert(numSlots == 64, "one bit a slot");
    std::uint64_t free = freeSlots.load(std::memory_order_acquire);
    while (free != 0)
    {
        // With free at binary 1100 this is slot 2, and the exchange leaves 1000.
        const int slot = std::countr_zero(free);
        // A failed exchange loads the present mask into free, so the loop tries again with what
        // other threads have left.
        if (freeSlots.compare_exchange_weak(free, free & ~(std::uint64_t{1} << slot), std::memory_order_acq_rel))
            return slots.get() + slot;
    }
    return nullptr;
}

void AdditiveVoicePool::Give(AdditiveVoiceData* slot) noexcept
{
    // Null and pointers outside the pool are ignored; the slot number below is valid only for a
    // pointer into the array.
    if (slot == nullptr || slots == nullptr || slot < slots.get() || slot >= slots.get() + numSlots)
        return;
    // Slot 5 sets bit 5, value 32. Release order makes this voice's last writes visible to the
    // thread that takes the slot next.
    freeSlots.fetch_or(std::uint64_t{1} << (slot - slots.get()), std::memory_order_acq_rel);
}

//==================================================================================================

AdditiveState::AdditiveState(Additive& owner)
    : OscillatorState(owner), owned(std::make_unique<AdditiveVoiceData>()), data(owned.get())
{
}

// Leaves out owned, data and fromPool: sharing them would let two states write the same spectrum
// and return one slot twice. CloneInto fills in the clone's own data.
AdditiveState::AdditiveState(const AdditiveState& other) noexcept
    : OscillatorState(other),
      start(other.start),
      numVoices(other.numVoices),
      rampTime(other.rampTime),
      startPhase(other.startPhase),
      phaseSpread(other.phaseSpread),
      resyncCountdown(other.resyncCountdown),
      changed(other.changed)
{
}

AdditiveState::~AdditiveState()
{
    // Needs the oscillator and its pool to be alive still, which is why Additive's destructor
    // releases the voices first.
    if (fromPool)
        static_cast<Additive&>(GetOscillator()).GetVoicePool().Give(data);
}

ElementState* AdditiveState::CloneInto(BlockArena& arena) const
{
    // The clone has no data yet; from here on it gets a full copy of the spectrum and the banks.
    auto* const clone = CloneStateInto(arena, *this);
    if (clone == nullptr || data == nullptr)
        return clone;
    AdditiveVoicePool& pool = static_cast<Additive&>(GetOscillator()).GetVoicePool();
    AdditiveVoiceData* slot = pool.Take();
    clone->fromPool = slot != nullptr;
    if (slot != nullptr)
        *slot = *data;
    else
    {
        // All 64 slots are in use. The copy then goes into the arena, and fromPool stays false so
        // that the destructor does not hand it to the pool.
        pool.CountArenaFallback();
        void* const memory = arena.Allocate(sizeof(AdditiveVoiceData));
        slot = memory != nullptr ? new (memory) AdditiveVoiceData(*data) : nullptr;
    }
    // Null when the arena is full as well. The clone is returned all the same, and its functions
    // test for missing data.
    clone->data = slot;
    return clone;
}

void AdditiveState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    if (data == nullptr)
        return;
    data->spectrum.sampleRate = sampleRate;
    // The fundamental is stored relative to the sample rate, so a new rate makes the computed
    // frequencies stale.
    data->spectrum.MarkFrequencies();
    for (PartialBank& bank : data->banks)
        bank.Reset();
}

void AdditiveState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    start = true;
    if (data == nullptr)
        return;
    // The limits hold whatever the parameter layer delivers: three banks, none for 0 or less.
    AdditiveSpectrum& spectrum = data->spectrum;
    // Fixed here for the whole note: a change of numVoices while it sounds waits for the next
    // BeginVoice.
    spectrum.copies = std::clamp(numVoices, 0, AdditiveSpectrum::maxCopies);
    spectrum.MarkAll();
    for (int j = 0; j < spectrum.copies; ++j)
        data->banks[j].Reset();
}

// Converts the ramp time to samples, at least 32: 5 ms at 48000 Hz gives 240, while 0.5 ms would
// give 24 and is raised to 32. The upper limit keeps the cast within int, and without data the
// rate of 0 also ends at 32.
int AdditiveState::RampSamples() const noexcept
{
    const float rate = data != nullptr ? data->spectrum.sampleRate : 0.0f;
    const double samples = static_cast<double>(rampTime) * 0.001 * static_cast<double>(rate);
    return samples > 32.0 ? static_cast<int>(std::min(samples, 1.0e9)) : 32;
}

// Brings the banks up to date with the spectrum, or returns at once if nothing changed. The first
// update of a note sets frequency, amplitude and phase outright; later ones glide to the new
// values over the ramp time.
void AdditiveState::UpdatePartials() noexcept
{
    if (! changed || data == nullptr)
        return;
    changed = false;
    AdditiveSpectrum& spectrum = data->spectrum;
    spectrum.Update();

    const int copies = std::clamp(spectrum.copies, 0, AdditiveSpectrum::maxCopies);
    const int count = spectrum.partialCount;
    const int ramp = RampSamples();
    // Set before the partials are written, so that each bank knows how many it has to hold.
    for (int j = 0; j < copies; ++j)
        data->banks[j].SetPartialCount(static_cast<std::uint32_t>(count));

    constexpr double pi = std::numbers::pi;
    for (int j = 0; j < copies; ++j)
    {
        // With three copies the first two share the lower offset and the third plays at full
        // level: the quotient j / (copies - 1) is 0, 0, 1.
        double offset = 0.0;
        // Two copies with a spread of 1 get -pi/4 and +pi/4; three get -pi/4, -pi/4 and +pi/4. One
        // copy keeps offset 0, which also avoids dividing by copies - 1 = 0.
        if (start && copies >= 2)
            offset = (static_cast<double>(j / (copies - 1)) - 0.5) * (static_cast<double>(phaseSpread) * pi * 0.5);
        // Halving the first two of three copies gives that pair, which shares an offset, the same
        // summed amplitude as the third.
        const float gain = copies == 3 && j < 2 ? 0.5f : 1.0f;
        PartialBank& bank = data->banks[j];
        // The glide length has to be in place before SetPartial hands over the targets.
        if (! start)
            bank.SetGlideSamples(ramp);
        const float* frequency = spectrum.voice[j];
        for (int k = 0; k < count; ++k)
        {
            const double a = spectrum.amplitude[k] * gain;
            const auto index = static_cast<std::uint32_t>(k);
            if (start)
            {
                // startPhase counts in whole turns: 0.25 adds pi/2, which cancels the fixed -pi/2
                // and leaves the copy's offset alone.
                const auto theta = static_cast<float>(static_cast<double>(startPhase) * 2.0 * pi + (offset - pi * 0.5));
                bank.SetPartialFrequency(index, frequency[k], a, theta);
            }
            else
                bank.SetPartial(index, a, frequency[k]);
        }
    }
    // Cleared after the last copy, since each bank in the loop still needs the start branch.
    start = false;
}

//==================================================================================================

const Additive::ParameterIds& Additive::ParameterIds::Get()
{
    // A function-local static, so registration runs once, whichever caller comes first.
    static const ParameterIds ids = RegisterAdditiveParameters();
    return ids;
}

Additive::~Additive()
{
    // The voices' states give their pool slots back as they go: before the pool is gone.
    if (Keygroup* keygroup = GetKeygroup())
        oscillator_keygroup::ReleaseVoices(*keygroup);
}

void Additive::DoInit()
{
    Oscillator::DoInit();
    // The slots are allocated at initialisation, so that starting a note does not have to.
    voicePool.Prepare();
}

Additive::Additive() : Oscillator("Additive", String())
{
    // Two separate states, each owning its data on the heap; pool slots go to clones.
    SetStates(std::make_unique<AdditiveState>(*this), std::make_unique<AdditiveState>(*this));
    SetDisplayName("Additive");

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& r = ParameterRegistry::GetInstance();
    // Binds a registered float to a spectrum field. The marks passed below decide what is
    // recomputed, so a wrong set leaves old values sounding.
    const auto f = [&](std::uint32_t id, float AdditiveSp::*field, AdditiveMarks marks)
    { return AdditiveSpectrumInfo(r.FindFloat(id), field, marks); };

    ParameterInfoList<float> floats;
    floats.push_back(f(ids.stretch, &AdditiveSp::stretch, additiveFrequencyMarks));
    floats.push_back(
        f(ids.slope, &AdditiveSp::slope, AdditiveMark(AdditiveSp::slopeGains) | AdditiveMark(AdditiveSp::amplitudes)));
    floats.push_back(f(ids.evenOdd, &AdditiveSp::evenOdd,
                       AdditiveMark(AdditiveSp::evenOddGains) | AdditiveMark(AdditiveSp::amplitudes)));
    floats.push_back(f(ids.combFreq, &AdditiveSp::combFreq,
                       AdditiveMark(AdditiveSp::combGains) | AdditiveMark(AdditiveSp::amplitudes)));
    floats.push_back(f(ids.combDepth, &AdditiveSp::combDepth,
                       AdditiveMark(AdditiveSp::combGains) | AdditiveMark(AdditiveSp::amplitudes)));
    floats.push_back(f(ids.harmShift, &AdditiveSp::harmShift,
                       AdditiveMark(AdditiveSp::shiftGains) | AdditiveMark(AdditiveSp::amplitudes)));
    floats.push_back(f(ids.cutoff, &AdditiveSp::cutoff, additiveFilterMarks));
    floats.push_back(f(ids.q, &AdditiveSp::q, additiveFilterMarks));
    floats.push_back(f(ids.filterOrder, &AdditiveSp::filterOrder, additiveFilterMarks));
    floats.push_back(f(ids.dissonance, &AdditiveSp::dissonance, additiveFrequencyMarks));
    floats.push_back(f(ids.freqShift, &AdditiveSp::freqShift, additiveFrequencyMarks));
    floats.push_back(f(ids.beating, &AdditiveSp::beating, additiveFrequencyMarks));
    floats.push_back(f(ids.detune, &AdditiveSp::detune, additiveFrequencyMarks));
    floats.push_back(AdditiveStateInfo(r.FindFloat(ids.rampTime), &AdditiveState::rampTime));
    floats.push_back(AdditiveStateInfo(r.FindFloat(ids.phaseSpread), &AdditiveState::phaseSpread));
    floats.push_back(AdditiveStateInfo(r.FindFloat(ids.startPhase), &AdditiveState::startPhase));

    ParameterInfoList<int> ints;
    ints.push_back(AdditiveSpectrumInfo(r.FindInt(ids.filterType), &AdditiveSp::filterType, additiveFilterMarks));
    // Bound to the state, not to the spectrum's copies, so the banks in use do not change in the
    // middle of a note.
    ints.push_back(AdditiveStateInfo(r.FindInt(ids.numVoices), &AdditiveState::numVoices));
    ints.push_back(
        AdditiveSpectrumInfo(r.FindInt(ids.maxHarmonics), &AdditiveSp::maxHarmonics, additiveFrequencyMarks));

    ParameterInfoList<bool> bools;
    // Marks the amplitudes alone: the separate gain stages stay valid and are just combined anew.
    bools.push_back(
        AdditiveSpectrumInfo(r.FindBool(ids.safeBass), &AdditiveSp::safeBass, AdditiveMark(AdditiveSp::amplitudes)));
    bools.push_back(AdditiveSpectrumInfo(r.FindBool(ids.quantizeDissonance), &AdditiveSp::quantizeDissonance,
                                         additiveFrequencyMarks));
    // The order of arguments is floats, bools, ints, which differs from the order the lists are
    // built in.
    AddParameters("Additive", std::move(floats), std::move(bools), std::move(ints), {});
}

// Translates a run of 21 consecutive ids from the generic base into registered ids by position;
// other ids pass through unchanged. Base + 7, for example, gives filterType.
std::uint32_t Additive::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The first test also guards the subtraction, which would wrap for an id below base. The 21
    // must match the table's length.
    if (parameterId < base || parameterId - base >= 21)
        return parameterId;
    const ParameterIds& ids = ParameterIds::Get();
    // The positions are the meaning of the generic ids, and they differ from the order of
    // registration. Moving an entry redirects the ids that follow.
    const std::uint32_t order[21] = {ids.stretch,
                                     ids.slope,
                                     ids.evenOdd,
                                     ids.combFreq,
                                     ids.combDepth,
                                     ids.safeBass,
                                     ids.harmShift,
                                     ids.filterType,
                                     ids.cutoff,
                                     ids.q,
                                     ids.filterOrder,
                                     ids.dissonance,
                                     ids.quantizeDissonance,
                                     ids.freqShift,
                                     ids.beating,
                                     ids.detune,
                                     ids.numVoices,
                                     ids.maxHarmonics,
                                     ids.rampTime,
                                     ids.startPhase,
                                     ids.phaseSpread};
    return order[parameterId - base];
}

void Additive::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<AdditiveState&>(state);
    if (! s.HasData())
        return;
    const float note = ComputeVoiceNote(state, notePitch);
    // The exponent is (note - 69) / 12, as 69 / 12 = 5.75: note 69 plays about the tuning
    // reference and note 81 about twice that. Dividing by the sample rate gives cycles per sample,
    // so 440 Hz at 44100 Hz is about 0.00998.
    s.GetSpectrum().fundamental =
        (s.cachedTuningReference * 0.99999994f) * std::exp2(note * (1.0f / 12.0f) - 5.75f) / GetSampleRate();
    s.GetSpectrum().MarkFrequencies();
    s.changed = true;
}

// Cuts the block so that a chunk fits the scratch buffer and ends no later than the next resync.
// With 40 frames left on the countdown, a block of 64 is rendered as 40 and 24 if the interval and
// the scratch are at least that long.
void Additive::RenderFrames(State& s, float* out, std::uint32_t numFrames, float* scratch,
                            std::uint32_t scratchFrames) noexcept
{
    const std::uint32_t chunkLimit = std::min(scratchFrames, PartialBank::kResyncInterval);
    std::uint32_t done = 0;
    while (done < numFrames)
    {
        const int copies = std::clamp(s.GetSpectrum().copies, 0, AdditiveSpectrum::maxCopies);
        // Resynchronises on a chunk border, before new targets are set. The countdown lives in the
        // state, so the spacing does not depend on the block size.
        if (s.resyncCountdown <= 0)
        {
            s.resyncCountdown = static_cast<std::int32_t>(PartialBank::kResyncInterval);
            for (int j = 0; j < copies; ++j)
                s.GetBank(j).Resync();
        }
        const std::uint32_t m = std::min({numFrames - done, chunkLimit, static_cast<std::uint32_t>(s.resyncCountdown)});
        // Called for each chunk, but it does work only after a change.
        s.UpdatePartials();
        // One copy plays at gain 1, straight into the output.
        if (copies == 1)
            s.GetBank(0).Render(out + done, m);
        else
        {
            // With no copies this clear is the whole result: silence.
            VecClear(m, out + done);
            // Scales by the root of the number of copies, about 0.707 for two and 0.577 for three.
            // The lower bound of 1 avoids dividing by 0 when there are none.
            const auto gain = static_cast<float>(1.0 / std::sqrt(static_cast<double>(std::max(copies, 1))));
            for (int j = 0; j < copies; ++j)
            {
                s.GetBank(j).Render(scratch, m);
                VecScaleAdd(out + done, scratch, m, gain);
            }
        }
        done += m;
        s.resyncCountdown -= static_cast<std::int32_t>(m);
    }
}

std::uint32_t Additive::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                    float* const* channels) noexcept
{
    // Renders one mono signal into channels[0]; a return of 0 means that no frames were written.
    auto& s = static_cast<AdditiveState&>(state);
    if (GetRenderChannelCount() == 0 || ! s.HasData())
        return 0;
    // Scratch for one chunk only: a sub-block takes no more than any other generator does.
    BlockArena& arena = context.GetBlockArena();
    // The position is restored after rendering, so the scratch is free again for whatever runs
    // next in the block.
    const auto saved = arena.GetPosition();
    // No chunk is longer than the resync interval, so more scratch would go unused.
    const std::uint32_t scratchFrames = std::min(numFrames, PartialBank::kResyncInterval);
    float* const scratch = arena.AllocateArray<float>(scratchFrames);
    if (scratch == nullptr)
        return 0;
    RenderFrames(s, channels[0], numFrames, scratch, scratchFrames);
    arena.SetPosition(saved);
    return numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(Additive, &qel::ElementTypeRegistration::CreateDefault<qel::Additive>)
