/*
 * Puts the rack's parallel chains inside a delay loop: the chains hear the delayed signal, and
 * their summed return is both mixed into the output and fed back into the delay lines along with
 * the input. ProcessAudio works in chunks of at most 64 frames, and the delay is never set shorter
 * than one full chunk, so what a chunk reads was written by earlier ones. The lines and ramps live
 * in a Dsp block. The shared state owns one and keeps spares; a voice's clone borrows a spare,
 * which Prepare clears and sets to the clone's own values.
 */
#include "effects/dynamics/FeedbackMachine.h"

#include "effects/support/RelaxedValue.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/AuxEffect.h"
#include "plugin/bus/Bus.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>

QEL_REGISTER_ELEMENT(FeedbackMachine, &qel::ElementTypeRegistration::CreateNamed<qel::FeedbackMachine>)

namespace qel
{
namespace
{

// Both the largest step of the block routine and the shortest loop delay in samples. The two uses
// depend on each other, so they must share this value.
constexpr std::uint32_t kLoopChunk = 64;
constexpr float kLoopMaxSeconds = 1.0f;
constexpr float kFeedLimit = 2.0f;

FeedbackMachineParameterIds RegisterFeedbackMachineParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto add = [&](const char* name, const char* display, float min, float max, ParameterUnit unit, float value,
                         ParameterDescription<float>::MapperPointer mapper, std::int32_t option)
    {
        ParameterDescription<float> d(name, min, max, unit, option, std::move(mapper), ParameterAccess::ReadWrite,
                                      ParameterScope::State, value);
        d.SetDisplayName(display);
        return registry.RegisterFloat(d);
    };
    FeedbackMachineParameterIds ids {};
    ids.delayTime = add("DelayTime", "Delay Time", 0.002f, kLoopMaxSeconds, ParameterUnit::Seconds, 0.005f,
                        std::make_shared<LogMapper>(0.002f, kLoopMaxSeconds, 0.01f), 7);
    ids.feedback = add("Feedback", "Feedback", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.5f, nullptr, 0);
    ids.mix = add("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.5f, nullptr, 0);
    return ids;
}

/** The loop delay in samples: DelayTime at the rate, at least one chunk. */
float LoopDelay(float fs, float seconds) noexcept
{
    // At 48000 Hz, 0.005 s gives 240 samples. The lower bound takes effect only below 32000 Hz: at
    // 22050 Hz, 0.002 s would be 44.1 samples and becomes 64.
    return std::max(fs * ClampForUse(seconds, 0.002f, kLoopMaxSeconds), static_cast<float>(kLoopChunk));
}

} // namespace

const FeedbackMachineParameterIds& GetFeedbackMachineParameterIds()
{
    // The static is initialised on the first call, and the language guarantees that this happens
    // once even when threads race for it.
    static const FeedbackMachineParameterIds ids = RegisterFeedbackMachineParameters();
    return ids;
}

//==================================================================================================

FeedbackMachineState::FeedbackMachineState(const FeedbackMachineState& other) noexcept
    : ProcessingElementState(other), feedback(other.feedback), mix(other.mix), delayTime(other.delayTime)
{
}

FeedbackMachineState::~FeedbackMachineState() = default;

// Three cases: a voice's clone with borrowed storage only clears and places it, a state that is
// neither borrowed nor shared gets none, and the shared state builds its own block and then the
// spares.
void FeedbackMachineState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        Reset(); // a voice starts from silence at its own values
        PlaceLoop(*dsp.Get(), sampleRate);
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    Dsp& d = dsp.ReplaceOwn([] { return std::make_unique<Dsp>(); });
    SizeLoopLines(d, blockSize, sampleRate);
    PlaceLoop(d, sampleRate);
    ReserveVoiceCopies();
}

void FeedbackMachineState::SizeLoopLines(Dsp& d, std::uint16_t blockSize, float sampleRate) const
{
    // The block keeps its own channel count, which bounds the loops over its lines and ramps here,
    // in Reset and in ProcessAudio.
    d.channels = std::min(GetOutputChannelCount(0), kMaxChannels);
    // One second, the longest DelayTime; PhantomDelay adds its own guard for the glides.
    const auto longest = static_cast<std::uint32_t>(std::ceil(kLoopMaxSeconds * sampleRate));
    // A block size of 512 at 48000 Hz gives each line the sizes 128 and 48000; blocks shorter than
    // a chunk lower the first figure.
    for (std::uint32_t c = 0; c < d.channels; ++c)
        d.lines[c].SetSize(2 * std::min<std::uint32_t>(blockSize, kLoopChunk), longest);
}

void FeedbackMachineState::PlaceLoop(Dsp& d, float sampleRate) const noexcept
{
    // The lines start at the delay the block routine aims at, a chunk at least: starting below
    // it would glide through delays at which a chunk reads what it has not yet written.
    const float delay = LoopDelay(sampleRate, delayTime.Load());
    for (std::uint32_t c = 0; c < d.channels; ++c)
        d.delays[c].Init(delay);
    // The squares of the dry and wet gains add up to 1, which keeps the power steady for unrelated
    // signals: a mix of 0.36 gives 0.8 dry and 0.6 wet. Init sets the ramps straight to these
    // values, so a voice does not start with a fade from old ones.
    const float m = ClampForUse(mix.Load(), 0.0f, 1.0f);
    d.feedback.Init(ClampForUse(feedback.Load(), 0.0f, 1.0f));
    d.dry.Init(std::sqrt(1.0f - m));
    d.wet.Init(std::sqrt(m));
}

void FeedbackMachineState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint16_t blockSize = GetBlockSize();
    const std::uint32_t channels = std::min(GetOutputChannelCount(0), kMaxChannels);
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // Counts the line samples of one copy: two channels at 48000 Hz need 2 * (48000 + 128) * 4 =
    // 385024 bytes. The owner turns this figure into a number of copies.
    const std::size_t bytes =
        std::size_t { channels } * (static_cast<std::size_t>(std::ceil(kLoopMaxSeconds * rate)) + 2 * kLoopChunk) * sizeof(float);
    // Without a sample rate or channels there is nothing to size, so no copies are requested.
    const std::uint32_t count = rate > 0.0f && channels > 0 ? owner.GetVoiceCopyCount(bytes) : 0;
    // Each spare is sized in full here because the borrowed branch of Prepare never sizes lines;
    // it only clears and places them.
    dsp.Reserve(count, [&] {
        auto made = std::make_unique<Dsp>();
        SizeLoopLines(*made, blockSize, rate);
        PlaceLoop(*made, rate);
        return made;
    });
}

// Clears the sound in the lines but leaves the gain and delay ramps where they are. A state
// without storage has nothing to clear.
void FeedbackMachineState::Reset() noexcept
{
    if (dsp.Get() == nullptr)
        return;
    for (std::uint32_t c = 0; c < dsp.Get()->channels; ++c)
        dsp.Get()->lines[c].Clear();
}

//==================================================================================================

FeedbackMachine::FeedbackMachine(const String& instanceName) : EffectRack("FeedbackMachine", instanceName)
{
    // Replaces the plain states installed by the rack's constructor. ProcessAudio and
    // OnVoiceCopiesChanged cast to FeedbackMachineState without a check, so both states must be of
    // this type.
    SetStates(std::make_unique<FeedbackMachineState>(*this), std::make_unique<FeedbackMachineState>(*this));
    SetDisplayType("Feedback Machine");
    // Fetching the ids registers the parameters if that has not happened yet, so it must come
    // before the FindFloat results are dereferenced below.
    const auto& ids = GetFeedbackMachineParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = FeedbackMachineState;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.delayTime), *this,
                                       &FeedbackMachine::SetState<&S::delayTime>,
                                       &FeedbackMachine::GetState<&S::delayTime>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.feedback), *this,
                                       &FeedbackMachine::SetState<&S::feedback>,
                                       &FeedbackMachine::GetState<&S::feedback>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.mix), *this, &FeedbackMachine::SetState<&S::mix>,
                                       &FeedbackMachine::GetState<&S::mix>));
    AddParameters("FeedbackMachine", std::move(floats));
}

std::uint32_t FeedbackMachine::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = GetFeedbackMachineParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The three generic ids starting at base follow the order of the map: base + 1 is the
    // feedback. Any other id goes on to the rack.
    if (parameterId >= base && parameterId < base + 3)
    {
        const std::uint32_t map[] = { ids.delayTime, ids.feedback, ids.mix };
        return map[parameterId - base];
    }
    return EffectRack::MapParameterId(parameterId);
}

namespace
{

/** A ramp away from its target restarts from where it is, so a change is approached over
    successive chunks. */
void Aim(LinearRamp& ramp, int length, float target) noexcept
{
    // Called once per chunk with the full length, so each chunk covers a share of what is left. At
    // 48000 Hz the length is 4800, and a 64-frame chunk closes 1/75 of the gap: 0.5 heading for
    // 1.0 is at about 0.507 after the first.
    if (ramp.GetValue() != target)
        ramp.SetTarget(length, target);
}

} // namespace

void FeedbackMachine::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                   float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<FeedbackMachineState&>(base);
    FeedbackMachineState::Dsp* const dsp = state.GetDsp();
    if (dsp == nullptr || chainInputBus == nullptr || chainOutputBus == nullptr)
        return; // no lines (the voice template, a state not yet prepared) or no chain buses: nothing to run
    // Limited by both the element's channels and the lines actually sized, so neither the buffers
    // nor the lines are indexed past their end.
    const std::uint32_t n = std::min(GetChannelCount(), dsp->channels);
    const float fs = GetSampleRate();
    const int smoothing = static_cast<int>(0.1f * fs);
    const float feedbackTarget = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    const float dryTarget = std::sqrt(1.0f - mix), wetTarget = std::sqrt(mix);
    // At least a chunk: a chunk never reads what it writes.
    const float delay = LoopDelay(fs, state.delayTime.Load());

    BlockArena& arena = context.GetBlockArena();
    // The position is moved on chunk by chunk for the chains, so the starting offset is kept to
    // restore it after the loop.
    const std::uint64_t offset = context.GetSubBlockOffset();
    std::array<float, kLoopChunk> feedbackGains, dryGains, wetGains;
    std::array<std::array<float, kLoopChunk>, FeedbackMachineState::kMaxChannels> loop;
    for (std::uint32_t done = 0; done < numFrames;)
    {
        // A block of 150 frames runs as chunks of 64, 64 and 22.
        const std::uint32_t len = std::min(kLoopChunk, numFrames - done);
        const auto ilen = static_cast<int>(len);
        Aim(dsp->feedback, smoothing, feedbackTarget);
        Aim(dsp->dry, smoothing, dryTarget);
        Aim(dsp->wet, smoothing, wetTarget);
        // The gains are computed once per chunk and used for every channel, which keeps the
        // channels in step while a value changes.
        dsp->feedback.Fill(feedbackGains.data(), ilen);
        dsp->dry.Fill(dryGains.data(), ilen);
        dsp->wet.Fill(wetGains.data(), ilen);
        for (std::uint32_t c = 0; c < n; ++c)
        {
            LinearRamp& ramp = dsp->delays[c];
            const float current = ramp.GetValue();
            // LoopDelay returns at least 64, so 0 can only mean a ramp that was never placed; it
            // jumps to the delay instead of gliding up from 0. Otherwise the glide lasts more
            // samples than the distance it covers, so the read position always moves forward. At
            // 48000 Hz, going from 240 to 480 takes the smoothing length of 4800, while going from
            // 240 to 48000 starts with a length of 47761.
            if (current == 0.0f)
                ramp.Init(delay);
            else if (current != delay)
                ramp.SetTarget(std::max(static_cast<int>(std::fabs(current - delay) + 1.0f), smoothing), delay);
            // Taken in its own statement because Advance moves the ramp, and the order in which
            // call arguments are evaluated is not fixed.
            const float start = ramp.GetValue();
            dsp->lines[c].Read(loop[c].data(), len, start, ramp.Advance(ilen));
        }

        // Every chain hears the same delayed signal; their returns add up in the output bus.
        const ScopedArenaPosition keep(arena);
        // Only a chunk's worth of room is needed, since the arena position is restored at the end
        // of each pass; a long block does not use more than a short one.
        if (! chainInputBus->Allocate(arena, len) || ! chainOutputBus->Allocate(arena, len))
            break; // no room this block: the rest passes dry
        for (AuxEffect* chain : auxes)
        {
            if (chain == nullptr)
                continue;
            float* const* in = chainInputBus->GetWritableBuffers();
            // The input is written anew for each chain, because an earlier one may have changed
            // it. Bus channels without a delay line get silence instead of leftover arena
            // contents.
            for (std::uint32_t c = 0; c < chainInputBus->GetNumChannels(); ++c)
            {
                if (c < n)
                    std::copy(loop[c].begin(), loop[c].begin() + len, in[c]);
                else
                    std::fill(in[c], in[c] + len, 0.0f);
            }
            chain->Render(context, len);
        }
        // A silent output bus counts as a return of 0: the output is then the input times the dry
        // gain, and the line is fed the input alone.
        const float* const* returned = chainOutputBus->IsSilent() ? nullptr : chainOutputBus->GetBuffers();

        for (std::uint32_t c = 0; c < n; ++c)
        {
            float* const y = channels[c] + done;
            std::array<float, kLoopChunk> feed;
            for (std::uint32_t i = 0; i < len; ++i)
            {
                // The input sample is saved first because y is overwritten in place and the feed
                // still needs the unscaled value. With mix and feedback at 0.5, x = 1 and back =
                // 0.4 give an output of about 0.99 and a feed of 1.2.
                const float x = y[i];
                const float back = returned != nullptr ? returned[c][i] : 0.0f;
                y[i] = x * dryGains[i] + back * wetGains[i];
                const float f = x + back * feedbackGains[i];
                // The feed is held within +-2 whatever the chains add; a non-finite one is
                // dropped instead of circling for ever.
                feed[i] = std::isfinite(f) ? std::clamp(f, -kFeedLimit, kFeedLimit) : 0.0f;
            }
            // Written only after the chunk has been read and the chains have run, since the feed
            // depends on their return. Advance then moves the line past the chunk for the next
            // read.
            dsp->lines[c].Write(feed.data(), len);
            dsp->lines[c].Advance(len);
        }
        context.AdvanceSamples(len); // the chains see the chunk's position
        done += len;
    }
    // Also reached when the arena ran out, so the caller finds the position where it left it
    // either way.
    context.ResetPosition();
    context.AdvanceSamples(static_cast<std::uint32_t>(offset));
}

//==================================================================================================

ElementState* FeedbackMachineState::CloneInto(BlockArena& arena) const
{
    // The loan always comes from the shared state, even when another state is being cloned, as
    // only the shared one holds spares. The parameter values are copied from this state.
    const auto* shared = static_cast<const FeedbackMachineState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> FeedbackMachineState* {
            // The clone is built in arena memory, and null is passed on when the arena is full.
            // The copy constructor does not copy dsp, so the clone never takes over its source's
            // storage.
            void* memory = arena.Allocate(sizeof(FeedbackMachineState));
            return memory != nullptr ? new (memory) FeedbackMachineState(*this) : nullptr;
        },
        &FeedbackMachineState::dsp);
}

void FeedbackMachine::OnVoiceCopiesChanged()
{
    // Counts and builds the spares again for the new number of voice copies; before a sample rate
    // is known this reserves none.
    static_cast<FeedbackMachineState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
