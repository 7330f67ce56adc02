/*
 * Smears each channel through a chain of all-pass diffusers and blends the result with the
 * untouched input at equal power. Setters store plain values and raise dirty flags, and the next
 * rendered block takes the flags and updates the chains, so chains are rebuilt on the rendering
 * side. The shared state owns one set of chains and a reserve for voices, and a cloned voice state
 * borrows a set from it. Prepare has to run before rendering, since without chains the audio
 * passes through unchanged.
 */
#include "effects/delay-reverb/Diffusion.h"

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>

// Stands outside the namespace, hence the fully qualified creator. The name pairs with the
// declaration in DelayReverbElementTypes.cpp.
QEL_REGISTER_ELEMENT(Diffusion, &qel::ElementTypeRegistration::CreateNamed<qel::Diffusion>)

namespace qel
{
namespace
{

// Runs once, from the static in Ids().
DiffusionParameterIds RegisterDiffusionParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    // Registers one float with state scope and returns its id. DiffusionStart alone passes a
    // mapper; the two normalised values pass none.
    const auto add = [&](const char* name, const char* display, float min, float max, ParameterUnit unit,
                         std::int32_t setting, ParameterDescription<float>::MapperPointer mapper, float value) {
        ParameterDescription<float> d(name, min, max, unit, setting, std::move(mapper), ParameterAccess::ReadWrite,
                                      ParameterScope::State, value);
        d.SetDisplayName(display);
        return registry.RegisterFloat(d);
    };
    DiffusionParameterIds ids {};
    ids.diffusion = add("Diffusion", "Diffusion", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr, 0.618f);
    ids.diffusionStart = add("DiffusionStart", "Diffusion start", 0.1f, 20.0f, ParameterUnit::MilliSeconds, 6,
                             std::make_shared<LogMapper>(0.1f, 20.0f, 0.0f), 5.0f);
    ids.mix = add("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr, 1.0f);
    return ids;
}

} // namespace

// Copies the three values only. The dirty flags fall back to their raised defaults and dsp starts
// empty, so a clone has no chains until the lending step attaches a set.
DiffusionState::DiffusionState(const DiffusionState& other) noexcept
    : ProcessingElementState(other), diffusion(other.diffusion), start(other.start), mix(other.mix)
{
}

DiffusionState::~DiffusionState() = default;

namespace
{

// Shared by the state's own chains and the voice reserve, so both have the same layout. A block
// size of 0 is raised to 1, because ProcessAudio advances by at most blockSize frames and would
// otherwise never finish its loop.
void BuildDiffusion(DiffusionState::Dsp& d, std::uint32_t channels, std::uint16_t blockSize, float sampleRate)
{
    d.channels = channels;
    d.blockSize = std::max<std::uint32_t>(blockSize, 1);
    d.chains.Allocate(d.channels, sampleRate);
    d.dry.assign(static_cast<std::size_t>(d.channels) * d.blockSize, 0.0f);
    d.pointers.assign(d.channels, nullptr);
}

} // namespace

// Three cases: a voice with borrowed chains only clears them, the template stops early, and the
// shared state allocates.
void DiffusionState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest; its chains get the voice's lengths at the first block.
        dsp.Get()->chains.Clear();
        // The borrowed chains may still carry the lengths and gain of an earlier user, so the
        // first block has to set them from this voice's values.
        lengthsDirty.Raise();
        gainDirty.Raise();
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    BuildDiffusion(dsp.MakeOwn(), GetOutputChannelCount(0), blockSize, sampleRate);
    // Makes the first block build the lengths from the current start delay and gain.
    lengthsDirty.Raise();
    ReserveVoiceCopies();
}

void DiffusionState::ReserveVoiceCopies()
{
    // Rate and block size come from the last base-class Prepare, which is why Prepare calls that
    // first.
    const float rate = GetSampleRate();
    const std::uint32_t channels = GetOutputChannelCount(0);
    const std::uint16_t blockSize = GetBlockSize();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // Four diffusers a channel, each ring at most the longest start delay (20 ms) times the
    // chain's spread: taken as 0.2 s of the rate a channel.
    const std::size_t bytes = std::size_t { channels } * (static_cast<std::size_t>(0.2f * rate) + blockSize) * sizeof(float);
    // At 48 kHz with two channels and blocks of 512 frames, bytes is 2 x (9,600 + 512) x 4 =
    // 80,896. Without a rate or channels there is nothing to size, so the count is 0.
    const std::uint32_t count = rate > 0.0f && channels > 0 ? owner.GetVoiceCopyCount(bytes) : 0;
    dsp.Reserve(count, [&] {
        auto made = std::make_unique<Dsp>();
        BuildDiffusion(*made, channels, blockSize, rate);
        return made;
    });
}

// The template holds no chains, hence the test.
void DiffusionState::Reset() noexcept
{
    if (Dsp* const d = dsp.Get())
        d->chains.Clear();
}

//==================================================================================================

const DiffusionParameterIds& Diffusion::Ids()
{
    static const DiffusionParameterIds ids = RegisterDiffusionParameters();
    return ids;
}

// ProcessAudio and GetTailSamples both go through here, so the reported tail belongs to the gain
// that is heard. A Diffusion of 1 becomes 0.99.
float Diffusion::GainFor(float diffusion) noexcept
{
    return ClampForUse(diffusion, 0.0f, 0.99f);
}

Diffusion::Diffusion(const String& instanceName) : BasicProcessingElement("Diffusion", instanceName)
{
    SetStates(std::make_unique<DiffusionState>(*this), std::make_unique<DiffusionState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    using S = DiffusionState;
    // The number after each field picks what its setter raises: 1 the gain flag, 2 the lengths
    // flag, 0 neither. Mix is read afresh in each block and leaves the decay alone, so it needs no
    // flag.
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.diffusion), *this, &Diffusion::SetState<&S::diffusion, 1>,
                                       &Diffusion::GetState<&S::diffusion>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.diffusionStart), *this,
                                       &Diffusion::SetState<&S::start, 2>, &Diffusion::GetState<&S::start>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.mix), *this, &Diffusion::SetState<&S::mix, 0>,
                                       &Diffusion::GetState<&S::mix>));
    AddParameters("Diffusion", std::move(floats));
}

// Reads the shared state, so a voice copy's own values have no influence.
std::uint32_t Diffusion::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const DiffusionState*>(GetSharedState());
    const float rate = GetSampleRate();
    const double cap = 10.0 * static_cast<double>(rate);
    const double tail = DiffusionChains::TailSamples(-100.0, rate, ClampForUse(state.start.Load(), 0.0f, 20.0f),
                                                     GetChannelCount(), GainFor(state.diffusion.Load()));
    // A negative result from TailSamples is replaced by the cap, 480,000 samples at 48 kHz; the
    // test comes before the cast because a negative value does not fit an unsigned count.
    return static_cast<std::uint32_t>(tail < 0.0 ? cap : std::min(tail, cap));
}

std::uint32_t Diffusion::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const auto& ids = Ids();
    if (parameterId == base)
        return ids.diffusion;
    if (parameterId == base + 1)
        return ids.diffusionStart;
    if (parameterId == base + 2)
        return ids.mix;
    return BasicProcessingElement::MapParameterId(parameterId);
}

void Diffusion::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                             float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<DiffusionState&>(base);
    DiffusionState::Dsp* const dsp = state.GetDsp();
    // Returning here leaves the input in the buffers, so the effect is a pass-through until its
    // chains match the channel count.
    if (dsp == nullptr || dsp->channels != GetChannelCount() || dsp->channels == 0)
        return;
    const float gain = GainFor(state.diffusion.Load());
    if (state.lengthsDirty.Take())
    {
        // Build takes the gain as well, so a pending gain change is used up here instead of being
        // applied again in the next block.
        state.gainDirty.Take();
        dsp->chains.Build(ClampForUse(state.start.Load(), 0.0f, DiffusionChains::kMaxStartDelayMs), gain);
    }
    else if (state.gainDirty.Take())
    {
        dsp->chains.SetGain(gain);
    }
    const float m = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    // The squares of the two factors add up to 1: a Mix of 0.25 gives 0.866 dry and 0.5 wet.
    const float d = std::sqrt(1.0f - m);
    const float w = std::sqrt(m);
    const std::uint32_t c = dsp->channels;
    float probe = 0.0f; // stays 0 unless a sample is not finite
    for (std::uint32_t done = 0; done < numFrames;)
    {
        // The dry buffer holds blockSize frames a channel, so longer requests are cut into pieces.
        const std::uint32_t n = std::min(numFrames - done, dsp->blockSize);
        for (std::uint32_t ch = 0; ch < c; ++ch)
        {
            dsp->pointers[ch] = channels[ch] + done;
            // The chains overwrite the channels in place, so the scaled input has to be saved
            // first. At Mix 1 the dry factor is 0 and both the copy and the later sum are skipped.
            if (d > 0.0f)
            {
                float* dry = dsp->dry.data() + static_cast<std::size_t>(ch) * dsp->blockSize;
                for (std::uint32_t i = 0; i < n; ++i)
                    dry[i] = dsp->pointers[ch][i] * d;
            }
        }
        dsp->chains.Process(dsp->pointers.data(), n);
        for (std::uint32_t ch = 0; ch < c; ++ch)
        {
            float* out = dsp->pointers[ch];
            if (d > 0.0f)
            {
                const float* dry = dsp->dry.data() + static_cast<std::size_t>(ch) * dsp->blockSize;
                for (std::uint32_t i = 0; i < n; ++i)
                    out[i] = out[i] * w + dry[i];
            }
            // A finite sample times 0 adds 0, while an infinity or NaN gives NaN, which compares
            // unequal to 0 below. This needs IEEE arithmetic: a compiler allowed to fold x * 0 to
            // 0 would remove the check.
            for (std::uint32_t i = 0; i < n; ++i)
                probe += out[i] * 0.0f;
        }
        done += n;
    }
    // A NaN that reached a diffuser is forgotten: the chains start again from rest.
    if (probe != 0.0f)
        dsp->chains.Clear();
}

//==================================================================================================

ElementState* DiffusionState::CloneInto(BlockArena& arena) const
{
    // The reserve belongs to the shared state, whichever state is being cloned.
    const auto* shared = static_cast<const DiffusionState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> DiffusionState* {
            void* memory = arena.Allocate(sizeof(DiffusionState));
            // The copy is built in arena memory; a full arena is passed on as nullptr.
            return memory != nullptr ? new (memory) DiffusionState(*this) : nullptr;
        },
        &DiffusionState::dsp);
}

// Only the reserve is made anew; the shared state's own chains keep playing.
void Diffusion::OnVoiceCopiesChanged()
{
    static_cast<DiffusionState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
