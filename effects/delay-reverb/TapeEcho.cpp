/*
 * Simulates a loop of tape running past a record head, an erase head and three playback heads,
 * with a spring reverb beside it. ProcessAudio works in short chunks: it sums the channels, reads
 * the heads while wiping the tape in front of the record head, filters the echo, feeds it back
 * into the signal to be recorded, and only then records. The heads all advance by one common
 * increment, so their spacing holds until PlaceHeads lays the loop out again. The parameter values
 * live in TapeEchoState next to a Dsp block that Prepare has to supply; without one, ProcessAudio
 * leaves the channels untouched.
 */
#include "effects/delay-reverb/TapeEcho.h"

#include "dsp/DesignFrequency.h"
#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/SpringImpulse.h"
#include "effects/delay-reverb/SyncedDelayCommon.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/FlushToZero.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(TapeEcho, &qel::ElementTypeRegistration::CreateNamed<qel::TapeEcho>)

namespace qel
{
namespace
{

// The loop is 0.2 s longer than the farthest playback distance, kHeadMax. The erase head sits just
// in front of the record head, so a cell is wiped about 0.7 s of tape after it was written, when
// the last head has long passed it.
constexpr float kTapeSeconds = 0.7f;
constexpr float kStopSeconds = 1.5f;
constexpr float kHeadMin = 0.05f;
constexpr float kHeadMax = 0.5f;
// A chunk is played back before it is recorded, so the tape it covers must stay shorter than the
// nearest head distance, 0.05 fs. At speed 3 a chunk moves the tape by about 192 samples, against
// 2400 at 48 kHz. Check this before raising the value.
constexpr std::uint32_t kTapeChunk = 64;

TapeEchoParameterIds RegisterTapeEchoParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    using U = ParameterUnit;
    TapeEchoParameterIds ids {};
    ids.speed = RegisterDelayFloat("Speed", "Repeat Rate", 1.0f, 3.0f, U::PercentNormalized, 2.0f);
    ids.feedback = RegisterDelayFloat("Feedback", "Intensity", 0.0f, 2.0f, U::PercentNormalized, 0.5f);
    {
        ParameterDescription<int> d("Mode", 1, 1, 12, U::Generic);
        d.SetValueToTextFunction(
            [](const Element*, int v)
            {
                static const char* const names[] = { "Head 1",
                                                     "Head 2",
                                                     "Head 3",
                                                     "Head 2 and 3",
                                                     "Head 1 with reverb",
                                                     "Head 2 with reverb",
                                                     "Head 3 with reverb",
                                                     "Head 1 and 2 with reverb",
                                                     "Head 2 and 3 with reverb",
                                                     "Head 1 and 3 with reverb",
                                                     "Head 1, 2 & 3 with reverb",
                                                     "Reverb only" };
                return v >= 1 && v <= 12 ? String(names[v - 1]) : String("");
            });
        ids.mode = registry.RegisterInt(d);
    }
    ids.bass = RegisterDelayFloat("Bass", "Bass", -10.0f, 10.0f, U::Generic, 0.0f);
    ids.treble = RegisterDelayFloat("Treble", "Treble", -10.0f, 10.0f, U::Generic, 0.0f);
    std::uint32_t* const delays[] = { &ids.delay1, &ids.delay2, &ids.delay3 };
    const char* const names[] = { "Delay1", "Delay2", "Delay3" };
    const char* const displays[] = { "Delay 1", "Delay 2", "Delay 3" };
    const float defaults[] = { 0.165f, 0.324f, 0.487f };
    // The defaults repeat the initial values of TapeEchoState::delays and have to be kept in step
    // with them. Each id is written through the pointer table, so the order of the four arrays
    // must agree.
    for (std::size_t k = 0; k < 3; ++k)
    {
        ParameterDescription<float> d(names[k], kHeadMin, kHeadMax, U::SyncSeconds, 0,
                                      std::make_shared<SyncLogMapper>(kHeadMin, kHeadMax, 0.0f),
                                      ParameterAccess::ReadWrite, ParameterScope::State, defaults[k]);
        d.SetDisplayName(displays[k]);
        *delays[k] = registry.RegisterFloat(d);
    }
    ids.mix = RegisterDelayFloat("Mix", "Mix", 0.0f, 1.0f, U::PercentNormalized, 0.5f);
    ids.reverbGain = RegisterDelayFloat("ReverbGain", "ReverbGain", 0.0f, 1.0f, U::PercentNormalized, 1.0f);
    {
        ParameterDescription<bool> d("TapeStop", false);
        d.SetDisplayName("Tape Stop");
        ids.tapeStop = registry.RegisterBool(d);
    }
    return ids;
}

/** Weights of heads 1, 2, 3 and whether the reverb sounds, per mode 1 .. 12. */
struct ModeRow
{
    std::array<float, 3> gains;
    bool reverb;
};
constexpr float kThird = 1.0f / 3.0f;
// Row mode - 1 belongs to a mode: mode 10 reads row 9, half of head 1 and half of head 3. The
// weighted sum is both heard and fed back, and the weights add up to 1 in modes 1 to 11, so
// changing heads does not change the loop gain. In mode 12 they are all 0: nothing repeats and the
// reverb gets the input alone.
constexpr std::array<ModeRow, 12> kModes { ModeRow { { 1, 0, 0 }, false },       { { 0, 1, 0 }, false },
                                           { { 0, 0, 1 }, false },               { { 0, 0.5f, 0.5f }, false },
                                           { { 1, 0, 0 }, true },                { { 0, 1, 0 }, true },
                                           { { 0, 0, 1 }, true },                { { 0.5f, 0.5f, 0 }, true },
                                           { { 0, 0.5f, 0.5f }, true },          { { 0.5f, 0, 0.5f }, true },
                                           { { kThird, kThird, kThird }, true }, { { 0, 0, 0 }, true } };

std::uint32_t TapeLength(float fs) noexcept
{
    // At 48 kHz this gives 33600 + 10 = 33610 samples. The spare samples leave room for the gap of
    // 5 that PlaceHeads puts between the record and erase heads.
    return static_cast<std::uint32_t>(std::ceil(fs * kTapeSeconds)) + 10;
}

/** Uniform in [a, b) from the generator's 32-bit output, drawn again while not below b. */
double Uniform(std::mt19937& generator, double a, double b) noexcept
{
    for (;;)
    {
        // The quotient is below 1, but rounding after the scaling can still land on b, and only
        // then is a second draw needed.
        const double u = static_cast<double>(generator()) * (b - a) / 4294967296.0 + a;
        if (u < b)
            return u;
    }
}

float OnePoleTick(OnePoleSection& pole, float x) noexcept
{
    pole.ProcessLowpass(&x, 1);
    return x;
}

} // namespace

const TapeEchoParameterIds& GetTapeEchoParameterIds()
{
    // The function-local static makes the registration run on the first call, whichever thread
    // makes it, and hands out the same ids afterwards.
    static const TapeEchoParameterIds ids = RegisterTapeEchoParameters();
    return ids;
}

//==================================================================================================

TapeEchoState::TapeEchoState(const TapeEchoState& other) noexcept
    : ProcessingElementState(other), speed(other.speed), feedback(other.feedback), bass(other.bass),
      treble(other.treble), mode(other.mode), delays(other.delays), mix(other.mix), reverbGain(other.reverbGain),
      tapeStop(other.tapeStop)
{
}

TapeEchoState::~TapeEchoState() = default;

void TapeEchoState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    const auto& owner = static_cast<const TapeEcho&>(GetOwner());
    // Three kinds of state come through here: a voice copy with borrowed processing, which is only
    // rewound and allocates nothing; the template, which gets no storage; and the shared state,
    // which builds its own.
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest: oscillators and generator at their start, the heads placed
        // on a blank tape.
        Dsp& d = *dsp.Get();
        d.generator.seed(5489u);
        for (LFOHelper* oscillator : { &d.wow, &d.flutter })
        {
            *oscillator = LFOHelper {};
            oscillator->SetSampleRate(sampleRate);
        }
        // Reset does not touch this filter, so a borrowed tape would otherwise begin with the
        // value its last voice left.
        d.recordSmoothing.SetState(0.0f);
        // Forced because the borrowed tape may already carry the same distances from an earlier
        // voice. PlaceHeads would then return early and keep that voice's write position and
        // previous sample.
        owner.PlaceHeads(*this, true);
        Reset();
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    dsp.ReplaceOwn([&] { return MakeTape(sampleRate); });
    owner.PlaceHeads(*this, true);
    Reset();
    ReserveVoiceCopies();
}

// The heads of the result are not placed yet: write, erase and all three heads stand at 0.
// PlaceHeads has to run before the tape is played, which Prepare sees to for the shared state and
// for each borrowed copy.
std::unique_ptr<TapeEchoState::Dsp> TapeEchoState::MakeTape(float sampleRate) const
{
    const auto& owner = static_cast<const TapeEcho&>(GetOwner());
    auto fresh = std::make_unique<Dsp>();
    const double fs = sampleRate;
    fresh->tape.assign(TapeLength(sampleRate), 0.0f);
    fresh->wow.SetSampleRate(sampleRate);
    fresh->flutter.SetSampleRate(sampleRate);
    // The two shelf gains are reciprocals, about +10 dB and -10 dB. The emphasis is applied before
    // the tanh of the record path and taken back on playback, so change them as a pair.
    fresh->preEmphasis.SetCoefficients(DesignFirstOrderShelf(2500.0 / fs, 1.0, 3.1622777));
    fresh->deEmphasis.SetCoefficients(DesignFirstOrderShelf(2500.0 / fs, 1.0, 0.31622776));
    // A starting value only: ProcessAudio sets this coefficient again in each block from the
    // current tape speed.
    fresh->recordSmoothing.SetCoefficient(static_cast<float>(std::exp(-std::numbers::pi)));
    fresh->lowpass5000.SetCoefficient(static_cast<float>(OnePoleCoefficient(ClampDesignFrequency(5000.0 / fs))));
    // At a rate of 22050 Hz, 14000 / fs is about 0.63, past half the sample rate, which is why the
    // design frequency is clamped.
    fresh->lowpass14000.SetCoefficient(static_cast<float>(OnePoleCoefficient(ClampDesignFrequency(14000.0 / fs))));
    fresh->lowpass400.SetCoefficient(static_cast<float>(OnePoleCoefficient(400.0 / fs)));
    // The corner lies at 1 / 1.5 s, about 0.67 Hz. The same filter glides ordinary speed changes,
    // the tape stop and the restart.
    fresh->speedGlide.SetCoefficient(static_cast<float>(OnePoleCoefficient(1.0 / (fs * kStopSeconds))));
    // The convolution is built here, on the preparing thread, never on the audio thread.
    fresh->reverb.Prepare(1, sampleRate);
    if (! owner.impulse.empty())
        fresh->reverb.SetImpulse(owner.impulse.data(), static_cast<std::uint32_t>(owner.impulse.size()),
                                 owner.impulseRate);
    return fresh;
}

void TapeEchoState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const TapeEcho&>(GetOwner());
    // The tape, and the convolution taken as eight times the impulse at the rate (partition
    // spectra and rings).
    const double impulseFrames =
        owner.impulseRate > 0.0f ? static_cast<double>(owner.impulse.size()) * rate / owner.impulseRate : 0.0;
    // An estimate, used only to decide how many copies to make. At 48 kHz, an impulse of 44100
    // frames at 44.1 kHz counts as 48000 frames: (33610 + 8 * 48000) * 4 = 1670440 bytes.
    const std::size_t bytes =
        (static_cast<std::size_t>(TapeLength(rate)) + 8 * static_cast<std::size_t>(impulseFrames)) * sizeof(float);
    // Without a sample rate there is nothing to build, so the count is 0; Prepare calls this
    // method again once the rate is known.
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    dsp.Reserve(count, [&] { return MakeTape(rate); });
}

void TapeEchoState::Reset() noexcept
{
    if (dsp.Get() == nullptr)
        return;
    std::fill(dsp.Get()->tape.begin(), dsp.Get()->tape.end(), 0.0f);
    dsp.Get()->tone.Reset();
    dsp.Get()->preEmphasis.Reset();
    dsp.Get()->deEmphasis.Reset();
    for (OnePoleSection* pole : { &dsp.Get()->lowpass5000, &dsp.Get()->lowpass14000, &dsp.Get()->lowpass400 })
        pole->SetState(0.0f);
    // This holds with the tape stop engaged too: the speed then starts at its set value and glides
    // down from there.
    dsp.Get()->speedGlide.SetState(ClampForUse(speed.Load(), 1.0f, 3.0f)); // the tape starts at full speed
    dsp.Get()->reverb.Reset();
}

//==================================================================================================

TapeEcho::TapeEcho(const String& instanceName) : BasicProcessingElement("TapeEcho", instanceName)
{
    SetStates(std::make_unique<TapeEchoState>(*this), std::make_unique<TapeEchoState>(*this));
    SetDisplayType("Tape Echo");
    const SpringImpulse spring = GetSpringTankA();
    impulse = spring.ToFloats();
    impulseRate = spring.sampleRate;
    // This call registers the parameters if nobody has done so yet. It must come before the
    // lookups below, whose results are dereferenced unchecked.
    const auto& ids = GetTapeEchoParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = TapeEchoState;
    ParameterInfoList<float> floats;
    const auto bind = [&](std::uint32_t id, auto setter, auto getter) {
        floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter));
    };
    // The bool argument of SetState decides whether a store also calls ResetTail. Feedback needs
    // it because GetTailSamples reads that value; the delay setters call it themselves and raise
    // the heads flag as well.
    bind(ids.speed, &TapeEcho::SetState<&S::speed, true>, &TapeEcho::GetState<&S::speed>);
    bind(ids.feedback, &TapeEcho::SetState<&S::feedback, true>, &TapeEcho::GetState<&S::feedback>);
    bind(ids.bass, &TapeEcho::SetState<&S::bass, false>, &TapeEcho::GetState<&S::bass>);
    bind(ids.treble, &TapeEcho::SetState<&S::treble, false>, &TapeEcho::GetState<&S::treble>);
    bind(ids.delay1, &TapeEcho::SetDelay<0>, &TapeEcho::GetDelay<0>);
    bind(ids.delay2, &TapeEcho::SetDelay<1>, &TapeEcho::GetDelay<1>);
    bind(ids.delay3, &TapeEcho::SetDelay<2>, &TapeEcho::GetDelay<2>);
    bind(ids.mix, &TapeEcho::SetState<&S::mix, false>, &TapeEcho::GetState<&S::mix>);
    bind(ids.reverbGain, &TapeEcho::SetState<&S::reverbGain, false>, &TapeEcho::GetState<&S::reverbGain>);
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.mode), *this, &TapeEcho::SetMode, &TapeEcho::GetMode));
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.tapeStop), *this, &TapeEcho::SetTapeStop, &TapeEcho::GetTapeStop));
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &TapeEcho::SetSyncToHost,
                                      &TapeEcho::GetSyncToHost));
    AddParameters("TapeEcho", std::move(floats), std::move(bools), std::move(ints), {});
}

void TapeEcho::SetReverbImpulse(std::span<const float> samples, float sampleRate)
{
    // The samples are copied, so the span only has to last for this call. MakeTape reads the copy
    // when it builds a convolution.
    impulse.assign(samples.begin(), samples.end());
    impulseRate = sampleRate;
}

void TapeEcho::SetSyncToHost(bool on)
{
    // Repeating the current setting must do nothing, or the delays would be converted a second
    // time.
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    const auto& t = *static_cast<const TapeEchoState*>(GetTemplateState());
    std::array<float, 3> values {};
    for (std::size_t k = 0; k < 3; ++k)
    {
        const float d = t.delays[k].Load();
        // At tempo 120 a delay of 0.324 s is 0.648 beats before snapping. Because of the snap, and
        // the clamp on the way back, switching sync on and off again need not restore the old
        // seconds.
        values[k] = on ? SnapToBeatGrid(d * tempo / 60.0f + 0.0001f)
                       : std::clamp(d * kSyncedDelayBeatsToSeconds / tempo, kHeadMin, kHeadMax);
    }
    // The flag goes first. Each delay stored after it raises the heads flag through SetDelay, so
    // the last placement sees the new mode with the new values. In the other order a block in
    // between could use up the heads flag under the old mode, and the heads would stay there.
    sync.store(on);
    const auto& ids = GetTapeEchoParameterIds();
    const std::uint32_t delayIds[] = { ids.delay1, ids.delay2, ids.delay3 };
    for (std::size_t k = 0; k < 3; ++k)
        SetFloatParameter(delayIds[k], values[k]); // both states
    // Sent after all three values are stored, so a listener that reads them back finds a
    // consistent set.
    for (const std::uint32_t id : delayIds)
        NotifyParameterChanged(id);
}

void TapeEcho::PlaceHeads(TapeEchoState& state, bool force) const noexcept
{
    TapeEchoState::Dsp* const dsp = state.GetDsp();
    if (dsp == nullptr)
        return;
    const float fs = GetSampleRate();
    const bool synced = sync.load();
    const float tempo = lastTempo.load();
    std::array<float, 3> distances {};
    bool moved = force;
    for (std::size_t k = 0; k < 3; ++k)
    {
        const float value = state.delays[k].Load();
        // Synced values are beats, and a slow tempo can ask for more than the tape holds. The
        // clamp limits the distance to 0.5 fs, which also keeps every head position below
        // positive.
        const float seconds = ClampForUse(synced ? value * kSyncedDelayBeatsToSeconds / tempo : value, kHeadMin, kHeadMax);
        distances[k] = fs * seconds;
        moved = moved || std::fabs(distances[k] - dsp->distances[k]) >= 1.0f;
    }
    if (! moved)
        return; // a change of less than one sample keeps the tape
    // The record head goes to n - 5 and the erase head to 0, which is 5 samples further on across
    // the seam. At 48 kHz, n is 33610, the record head stands at 33605 and a delay of 0.165 s puts
    // its playback head at 33605 - 7920 = 25685.
    const auto n = static_cast<std::uint32_t>(dsp->tape.size());
    const float m = static_cast<float>(n - 5);
    std::fill(dsp->tape.begin(), dsp->tape.end(), 0.0f);
    dsp->erase = 0.0f;
    dsp->lastErased = 0;
    dsp->write = m;
    dsp->lastWritten = n - 5;
    dsp->previous = 0.0f;
    for (std::size_t k = 0; k < 3; ++k)
    {
        dsp->heads[k] = m - distances[k];
        dsp->distances[k] = distances[k];
    }
}

std::uint32_t TapeEcho::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const TapeEchoState*>(GetSharedState());
    const float feedback = state.feedback.Load();
    // Written as a negated comparison so that a NaN feedback also counts as endless.
    if (! (feedback < 1.0f) || state.GetDsp() == nullptr)
        return 0xFFFFFFFFu;
    const double fs = GetSampleRate();
    double longest = 0.0;
    for (const auto& d : state.delays)
        longest = std::max(longest, static_cast<double>(ClampForUse(d.Load(), 0.0f, 128.0f)));
    const double g = std::max(static_cast<double>(feedback), 0.0);
    // Each pass multiplies the level by g, and 100 dB is a factor of 10^-5, so the number of
    // passes is -5 / log10(g). With g = 0.5 and a longest delay of 0.487 s that is 16.6 passes,
    // about 8.1 s. With g = 0 there is no repeat to wait for, and the division by log10(0) is
    // avoided.
    const double fall = g > 0.0 ? longest * (-5.0 * fs) / std::log10(g) : 0.0;
    // Computed in double: just below Feedback 1 the fall runs past any integer.
    if (! (fall <= 60.0 * fs))
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(fs + std::trunc(fall));
}

std::uint32_t TapeEcho::MapParameterId(std::uint32_t parameterId) const
{
    const auto& i = GetTapeEchoParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The order matters: the helper receives only the base id and this array, so a parameter's
    // position is all that ties it to a generic id.
    const std::array<std::uint32_t, 11> map { i.speed,  i.feedback, i.mode, i.bass,       i.treble,  i.delay1,
                                              i.delay2, i.delay3,   i.mix,  i.reverbGain, i.tapeStop };
    if (const auto id = MapGenericDelayParameter(parameterId, base, map))
        return *id;
    return BasicProcessingElement::MapParameterId(parameterId);
}

void TapeEcho::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                            float* const* channels, std::uint8_t*) noexcept
{
    // The tape stop glides the speed towards 0: no denormals on the way.
    const ScopedFlushToZero flushToZero;
    auto& state = static_cast<TapeEchoState&>(base);
    TapeEchoState::Dsp* const dsp = state.GetDsp();
    const float tempo = context.GetMusicalContext().tempo;
    bool place = state.TakeHeadsDirty();
    // lastTempo is a divisor in PlaceHeads and SetSyncToHost, so a zero, negative or non-finite
    // tempo is ignored and the last usable one stays. The heads depend on the tempo only while
    // synced.
    if (tempo > 0.0f && std::isfinite(tempo) && tempo != lastTempo.load())
    {
        lastTempo.store(tempo);
        place = place || sync.load();
    }
    if (dsp == nullptr)
        return; // not prepared
    if (place)
        PlaceHeads(state, false);
    const std::uint32_t count = GetChannelCount();
    if (count == 0)
        return;

    const float fs = GetSampleRate();
    const float speed = ClampForUse(state.speed.Load(), 1.0f, 3.0f);
    const TapeEchoFilter::Settings tone { ClampForUse(state.bass.Load(), -10.0f, 10.0f), 0.0f,
                                          ClampForUse(state.treble.Load(), -10.0f, 10.0f), 100.0f / fs, 5000.0f / fs };
    // The crossovers are compared too, since they are fractions of the sample rate and change with
    // it even when bass and treble stay put.
    const auto& current = dsp->tone.GetParameters();
    if (tone.lowDb != current.lowDb || tone.highDb != current.highDb || tone.lowCrossover != current.lowCrossover
        || tone.highCrossover != current.highCrossover)
        dsp->tone.SetParameters(tone);
    // The rates follow the speed setting, not the gliding speed: at speed 2 they are 3.4 Hz and
    // 18.8 Hz, also while the tape is stopping.
    dsp->wow.SetFrequency(speed * 1.7f);
    dsp->flutter.SetFrequency(speed * 9.4f);
    const float v0 = dsp->speedGlide.GetState();
    // A slow tape takes up several input samples per cell, so the highs are cut before recording.
    // At speed 1 and above the corner is held at half the sample rate; at 0.2 during a stop it
    // falls to 0.1 fs, or 4800 Hz at 48 kHz.
    dsp->recordSmoothing.SetCoefficient(
        static_cast<float>(OnePoleCoefficient(std::min(static_cast<double>(v0) * 0.5, 0.5))));
    const int mode = state.mode.Load();
    // A mode outside 1 to 12 gets a row without heads or reverb, leaving just the scaled dry
    // signal.
    const ModeRow row = mode >= 1 && mode <= 12 ? kModes[static_cast<std::size_t>(mode - 1)] : ModeRow { { 0, 0, 0 }, false };
    // Above 1 the repeats grow on each pass; the tanh in the record path is what bounds them.
    const float feedback = ClampForUse(state.feedback.Load(), 0.0f, 2.0f);
    const float glideTarget = state.tapeStop.Load() ? 0.0f : speed;
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    // The squares of the two gains add up to 1: a mix of 0.5 gives 0.707 for both.
    const float dry = std::sqrt(1.0f - mix), wet = std::sqrt(mix);
    const float reverbLevel = wet * ClampForUse(state.reverbGain.Load(), 0.0f, 1.0f) * 0.3f;
    const float norm = 1.0f / std::sqrt(static_cast<float>(count));

    auto& tape = dsp->tape;
    const auto n = static_cast<std::uint32_t>(tape.size());
    std::array<float, kTapeChunk> input, echo, record, wowValues, flutterValues, increments;
    std::array<double, kTapeChunk> recordInput;
    for (std::uint32_t done = 0; done < numFrames; done += kTapeChunk)
    {
        const std::uint32_t len = std::min(kTapeChunk, numFrames - done);
        for (std::uint32_t i = 0; i < len; ++i)
        {
            float x = channels[0][done + i];
            if (count > 1)
            {
                for (std::uint32_t c = 1; c < count; ++c)
                    x += channels[c][done + i];
                x *= norm;
            }
            // A non-finite input reaches the dry signal only: the tape and the reverb hear silence.
            input[i] = std::isfinite(x) ? x : 0.0f;
        }
        // Playback and erase run ahead of recording by more than a chunk of tape, so the heads
        // of a chunk are read first and the chunk is recorded after.
        for (std::uint32_t i = 0; i < len; ++i)
        {
            // Two draws are made per frame, the hiss here and the jitter below, in a fixed order.
            // As Prepare reseeds a borrowed generator, a voice gets the same noise each time it
            // starts.
            const double hiss = Uniform(dsp->generator, -static_cast<double>(0.0001f), static_cast<double>(0.0001f));
            // The hiss is recorded but kept out of input, which later becomes the reverb's feed.
            recordInput[i] = static_cast<double>(input[i]) + hiss;
            const float a = dsp->wow.GetValue();
            const float b = dsp->flutter.GetValue();
            dsp->wow.Advance(1);
            dsp->flutter.Advance(1);
            wowValues[i] = a;
            flutterValues[i] = b;
            const double jitter = Uniform(dsp->generator, -static_cast<double>(0.1f), static_cast<double>(0.1f));
            const float v = OnePoleTick(dsp->speedGlide, glideTarget);
            // The factor 0.5556 is 1 / 1.8 and brings 0.8 * a + b back to a peak of 1 when both
            // oscillators peak at 1. At v = 2 that peak gives 2 * 1.005 = 2.01 samples of tape.
            // This one step moves the playback and erase heads and, through increments, the record
            // head; a private step for any head would make the distances drift.
            const auto increment = static_cast<float>(
                v * (1.0 + 0.005 * (jitter + (0.8 * a + b) * 0.5555555702727522)));
            increments[i] = increment;
            float e = 0.0f;
            for (std::size_t k = 0; k < 3; ++k)
            {
                float& p = dsp->heads[k];
                const auto j = static_cast<std::uint32_t>(p);
                const float t0 = tape[j];
                // Linear interpolation between neighbouring cells: position 100.25 reads three
                // quarters of cell 100 and one quarter of cell 101. The last cell's neighbour is
                // cell 0.
                const float h = t0 + (tape[j + 1 == n ? 0 : j + 1] - t0) * (p - static_cast<float>(j));
                e += row.gains[k] * h;
                p += increment;
                if (p >= static_cast<float>(n))
                    p -= static_cast<float>(n);
            }
            const auto erased = static_cast<std::uint32_t>(dsp->erase);
            // Wipes each cell passed since the last frame, several at high speed and none while a
            // slow tape stays within one cell. No cell may be skipped, because recording adds to
            // what the tape holds.
            while (dsp->lastErased != erased)
            {
                dsp->lastErased = dsp->lastErased + 1 == n ? 0 : dsp->lastErased + 1;
                tape[dsp->lastErased] = 0.0f;
            }
            dsp->erase += increment;
            if (dsp->erase >= static_cast<float>(n))
                dsp->erase -= static_cast<float>(n);
            echo[i] = e;
        }
        // The playback path: band limits, the 400 Hz high-pass, de-emphasis.
        dsp->lowpass5000.ProcessLowpass(echo.data(), len);
        dsp->lowpass14000.ProcessLowpass(echo.data(), len);
        dsp->lowpass400.ProcessHighpass(echo.data(), len);
        dsp->deEmphasis.Process(echo.data(), len);
        // The record path: wow and flutter on the level, the echo fed back, pre-emphasis,
        // saturation, smoothing.
        for (std::uint32_t i = 0; i < len; ++i)
            record[i] = static_cast<float>(recordInput[i] * (1.0 + 0.004 * (wowValues[i] + 0.25 * flutterValues[i]))
                                           + feedback * echo[i]);
        dsp->preEmphasis.Process(record.data(), len);
        for (std::uint32_t i = 0; i < len; ++i)
            record[i] = std::tanh(record[i]);
        dsp->recordSmoothing.ProcessLowpass(record.data(), len);
        for (std::uint32_t i = 0; i < len; ++i)
        {
            float s = record[i];
            if (! std::isfinite(s))
            {
                // A non-finite input or state resets the loop's filters instead of latching.
                s = 0.0f;
                dsp->preEmphasis.Reset();
                dsp->recordSmoothing.SetState(0.0f);
            }
            const float increment = increments[i];
            const float w = dsp->write;
            const auto written = static_cast<std::uint32_t>(w);
            // Fills each cell between the last recorded position and the current one. If the head
            // went from 10.5 to 12.5 with a step of 2, cell 11 lies 1.5 behind and gets t = 0.25,
            // cell 12 lies 0.5 behind and gets t = 0.75, blending from the previous sample to this
            // one.
            while (dsp->lastWritten != written)
            {
                const std::uint32_t q = dsp->lastWritten + 1 == n ? 0 : dsp->lastWritten + 1;
                float distance = w - static_cast<float>(q);
                // Negative when the head has crossed the seam and the cell has not: w = 0.4 and q
                // = n - 1 give a distance of 1.4 after the correction.
                if (distance < 0.0f)
                    distance += static_cast<float>(n);
                const float t = ClampForUse(1.0f - distance / increment, 0.0f, 1.0f);
                tape[q] += dsp->previous + t * (s - dsp->previous);
                dsp->lastWritten = q;
            }
            dsp->previous = s;
            dsp->write += increment;
            if (dsp->write >= static_cast<float>(n))
                dsp->write -= static_cast<float>(n);
        }
        // Comes after the echo has been fed back, so bass and treble shape what is heard and what
        // the reverb receives, but do not build up from repeat to repeat.
        dsp->tone.Process(echo.data(), len);
        if (row.reverb)
        {
            // From here on input holds the reverb's feed and, after the in-place call, its output;
            // the dry signal is taken from the channels instead.
            for (std::uint32_t i = 0; i < len; ++i)
                input[i] += echo[i];
            float* const io[] = { input.data() };
            dsp->reverb.Process(io, io, len);
        }
        // The channels are overwritten only now, after the chunk's sum has been taken from all of
        // them. Each keeps its own dry signal and receives the same echo and reverb.
        for (std::uint32_t c = 0; c < count; ++c)
        {
            float* const y = channels[c] + done;
            if (row.reverb)
                for (std::uint32_t i = 0; i < len; ++i)
                    y[i] = y[i] * dry + echo[i] * wet + input[i] * reverbLevel;
            else
                for (std::uint32_t i = 0; i < len; ++i)
                    y[i] = y[i] * dry + echo[i] * wet;
        }
    }
}

//==================================================================================================

ElementState* TapeEchoState::CloneInto(BlockArena& arena) const
{
    const auto* shared = static_cast<const TapeEchoState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    // The copy constructor carries over the parameter values only, so the new state starts with no
    // processing of its own. The member pointer names the field through which it borrows from the
    // shared state. Its memory comes from the arena, and a failed allocation yields nullptr.
    return shared->dsp.LendTo(
        [&]() -> TapeEchoState* {
            void* memory = arena.Allocate(sizeof(TapeEchoState));
            return memory != nullptr ? new (memory) TapeEchoState(*this) : nullptr;
        },
        &TapeEchoState::dsp);
}

void TapeEcho::OnVoiceCopiesChanged()
{
    // The processing lent to voices is kept in the shared state, so a changed count is handled
    // there.
    static_cast<TapeEchoState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
