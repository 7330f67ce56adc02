/*
 * Keeps a float copy of the held sample for grain voices, along with the playback options and the
 * voices' memory pool. Loading releases the old sample, installs the new reference, copies its
 * frames and subscribes to its edits, and a later edit comes back through that subscription and
 * rebuilds the copy. Where locks nest, the order is oscillator lock, sample lock, then the
 * reference's own lock. The helpers at the end turn grain parameters into lengths, periods, gains
 * and fades without touching any shared state.
 */
#include "engine/oscillators/sample/GrainOscillatorBase.h"

#include <algorithm>
#include <cmath>

#include <tinyxml2.h>

#include "engine/element/ElementSaveContext.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "engine/synth/Keygroup.h"

namespace qel
{

GrainOscillatorBase::GrainOscillatorBase(const String& typeName, const String& instanceName)
    : SampleBasedOscillator(typeName, instanceName)
{
    SetUsesSampleOptions(true);
}

GrainOscillatorBase::~GrainOscillatorBase()
{
    // Needed in addition to the stop inside ReleaseSample, which returns early when no sample is
    // held.
    StopKeygroupVoices();
    // The drop has to happen in this destructor: once the base destructor runs, the virtual
    // OnSampleDropping no longer reaches this class, and the signal would keep a callback to a
    // dead object.
    ReleaseSample(false);
}

//==================================================================================================
// The sample

bool GrainOscillatorBase::LoadSample(const Path& path)
{
    ReleaseSample(false);
    // Stored before the early return, so a purged oscillator still knows its path. An empty path
    // or a purged state counts as success with nothing held.
    StoreSamplePath(path);
    if (path.GetString().IsEmpty() || IsPurged())
        return true;
    SampleRef* const reference = SampleRef::Get(path, SampleRef::memoryMode);
    if (reference == nullptr)
        return false;
    // A reference that failed to load is installed too; listeners are still told, and only the
    // return value and the error message mark the failure.
    InstallLoaded(reference);
    if (! reference->IsLoaded())
    {
        String message("Couldn't load the file '");
        message += path.GetString();
        message += "'";
        ReportErrorMessage("Sample Not Found", message);
    }
    sampleChanged.Emit(this, GetSampleRef());
    // Outside the locks: the channel count may have changed, and the keygroup's buses follow.
    if (Keygroup* const keygroup = GetKeygroup())
        keygroup->UpdateOutputBus();
    return reference->IsLoaded();
}

// Without loaded frames it stops after installing the reference, so the float copy stays empty and
// the rate stays 0.
void GrainOscillatorBase::InstallLoaded(SampleRef* reference)
{
    const ScopedSpinLock hold(GetSampleLock());
    SampleBasedOscillator::InstallSample(reference, SampleRef::memoryMode);
    if (! reference->IsLoaded())
        return;
    if (UsesSampleOptions())
        CopyOptionsFromSample(reference->GetProperties());
    CopyFrames(*reference);
    ConnectModification(*reference);
}

// Both callers hold the sample lock, so buffer, counts and rate change together for its holders.
// The old buffer is freed on return, still under that lock.
void GrainOscillatorBase::CopyFrames(const SampleRef& reference)
{
    const SampleProperties& properties = reference.GetProperties();
    const MemorySample* const memory = reference.GetMemorySample();
    const std::uint32_t frames = memory != nullptr ? memory->GetBufferFrames() : 0;
    const std::uint32_t channels = memory != nullptr ? memory->GetBufferChannels() : 0;
    // Always a new buffer, swapped in whole: nothing can keep reading a half-written copy, and
    // an engine that still held the old address would show at once under the sanitizers.
    std::vector<float> fresh(static_cast<std::size_t>(frames) * channels);
    if (memory != nullptr && frames > 0)
        memory->ReadFrames(0, fresh.data(), frames);
    sampleFrames.swap(fresh);
    frameCount = frames;
    channelCount = channels;
    installedRate.store(frames > 0 ? properties.GetSampleRate() : 0.0f, std::memory_order_relaxed);
}

void GrainOscillatorBase::ReleaseSample(bool notify)
{
    if (GetSampleRef() == nullptr)
        return;
    {
        const ScopedSpinLock hold(GetLock());
        StopKeygroupVoices();
        const ScopedSpinLock sampleHold(GetSampleLock());
        DropSample(); // disconnects through OnSampleDropping
        sampleFrames.clear();
        frameCount = channelCount = 0;
        installedRate.store(0.0f, std::memory_order_relaxed);
    }
    // Sent after both locks are released, so a listener may take them itself.
    if (notify)
        sampleChanged.Emit(this, nullptr);
}

void GrainOscillatorBase::OnSampleModified(SampleRef* reference, Sample::SampleModification modification)
{
    const ScopedSpinLock hold(GetSampleLock());
    // Ignores a notice from a sample that has since been replaced.
    if (reference == nullptr || reference != GetSampleRef() || ! reference->IsLoaded())
        return;
    if (modification.framesChanged)
        GetPlaybackOptions().ShiftForEdit(modification.startFrame, modification.frameCount, modification.inserted,
                                          modification.newFrameCount);
    // Voices take the new copy's address at their next block.
    CopyFrames(*reference);
}

void GrainOscillatorBase::ConnectModification(SampleRef& reference)
{
    const ScopedSpinLock hold(reference.GetLock());
    // The address is the key OnSampleDropping disconnects with; both must cast from this class, as
    // a pointer to another base may differ.
    reference.GetModificationSignal().Connect(static_cast<const void*>(this),
                                              [this](SampleRef* changed, Sample::SampleModification modification)
                                              { OnSampleModified(changed, modification); });
}

void GrainOscillatorBase::OnSampleDropping(SampleRef& reference)
{
    const ScopedSpinLock hold(reference.GetLock());
    reference.GetModificationSignal().Disconnect(static_cast<const void*>(this));
}

//==================================================================================================
// XML

void GrainOscillatorBase::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    SampleBasedOscillator::SaveToXml(parent, context);
    // Relies on the base class having just appended this oscillator's element as the last child.
    tinyxml2::XMLNode* const last = parent.LastChild();
    if (tinyxml2::XMLElement* const own = last != nullptr ? last->ToElement() : nullptr)
    {
        const ScopedSpinLock hold(GetSampleLock());
        SavePlaybackOptions(*own, context.forcePlaybackOptions);
    }
}

bool GrainOscillatorBase::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    {
        const ScopedSpinLock hold(GetSampleLock());
        LoadPlaybackOptions(xml);
    }
    return SampleBasedOscillator::LoadFromXml(xml, context, version);
}

//==================================================================================================
// Voices

void GrainOscillatorBase::DoInit()
{
    SampleBasedOscillator::DoInit();
    const int channels = std::clamp(static_cast<int>(GetRenderChannelCount()), 2, maxVoiceChannels);
    const std::size_t bytes = VoiceBytes(GetBlockSize(), GetSampleRate(), channels);
    // An unchanged layout leaves sounding voices alone.
    if (bytes == voiceMemory.GetSlabBytes() && channels == voiceChannels)
        return;
    // Sounding voices play in slabs of the old size.
    const ScopedSpinLock hold(GetLock());
    StopKeygroupVoices();
    voiceChannels = channels;
    voiceMemory.Prepare(bytes);
}

float GrainOscillatorBase::ComputeTransposition(const OscillatorState& state, float notePitch) const noexcept
{
    const float sampleRate = GetSampleRateOfSample();
    const float outputRate = GetSampleRate();
    float rateTerm = 0.0f;
    // 17.31234 is 12 / ln 2, turning a natural log into semitones: an 88200 Hz sample at 44100 Hz
    // output and A = 440 gives +12. An unknown rate contributes 0 and avoids log(0).
    if (sampleRate > 0.0f && outputRate > 0.0f)
        rateTerm = std::log(state.cachedTuningReference / 440.0f * sampleRate / outputRate) * 17.31234f;
    const float t = rateTerm + ComputeVoiceNote(state, notePitch) - 60.0f;
    return std::clamp(t, -48.0f, 48.0f);
}

//==================================================================================================

namespace grain
{

// For example, 100 ms at 48000 Hz with density 2 gives length 4800 and period 1200, so four grains
// overlap. At +1200 cents, mode 1 doubles the length to 9600, while mode 2 halves the period to
// 600.
GrainTimes ComputeGrainTimes(float grainSizeMs, float density, int pitchCompMode, float sampleRate,
                             bool transpositionKnown, double cents, int streams) noexcept
{
    GrainTimes times;
    times.length = static_cast<double>(grainSizeMs) * 0.001 * sampleRate;
    const double d = density > 0.0f ? density : 0.1;
    times.period = times.length * 0.5 / d;
    if (transpositionKnown)
    {
        if (pitchCompMode == 1)
            times.length *= std::exp2(cents / 1200.0);
        else if (pitchCompMode == 2)
            times.period *= std::exp2(-cents / 1200.0);
    }
    // Gain falls with the root of density times streams: 2 and 2 give 0.5. The cap keeps sparse
    // grains from being boosted above 1.
    times.gain = std::min(1.0, 1.0 / std::sqrt(d * std::max(streams, 1)));
    return times;
}

// Fade 0.8 with symmetry 0.25 gives 0.2 in and 0.6 out. The fade-out uses the share before its
// floor, so symmetry 0 leaves it the whole fade.
Fades ComputeFades(float grainFade, float grainSymmetry) noexcept
{
    const double in = static_cast<double>(grainFade) * grainSymmetry;
    return {std::max(in, 0.01), std::max(static_cast<double>(grainFade) - in, 0.01)};
}

} // namespace grain

} // namespace qel
