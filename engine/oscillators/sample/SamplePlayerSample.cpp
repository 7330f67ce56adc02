#include "engine/oscillators/sample/SamplePlayer.h"

#include "engine/element/ElementParamEnvelope.h"
#include "engine/oscillators/sample/SamplePlayerState.h"
#include "engine/sample/SampleReader.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamedSamplePreload.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/synth/Keygroup.h"

#include <algorithm>
#include <exception>
#include <memory>

// Choosing memory or streaming, installing, reloading and releasing the sample, and following
// edits of it. Message or loading thread.

namespace qel
{

bool SamplePlayer::LoadSample(const Path& path)
{
    ReleaseSample(false);
    StoreSamplePath(path);
    if (path.GetString().IsEmpty() || IsPurged())
        return true;

    forcedMemory = false;
    const bool streamed = IsStreamingAllowed() && CanStreamSample(path) && GetAllowStreaming();
    SampleRef* const reference = SampleRef::Get(path, streamed ? SampleRef::streamedMode : SampleRef::memoryMode);
    streaming.store(streamed, std::memory_order_release);
    InstallSample(reference);
    return reference->IsLoaded();
}

void SamplePlayer::InstallSample(SampleRef* reference)
{
    if (reference == nullptr)
        return;
    const bool loaded = reference->IsLoaded();
    {
        const ScopedSpinLock hold(GetSampleLock());
        SampleBasedOscillator::InstallSample(reference,
                                             IsStreaming() ? SampleRef::streamedMode : SampleRef::memoryMode);
        if (loaded)
        {
            const SampleProperties& properties = reference->GetProperties();
            if (UsesSampleOptions())
            {
                CopyOptionsFromSample(properties);
                if (reverse.load(std::memory_order_relaxed))
                    GetPlaybackOptions().playDirection = SamplePlayerVoicePlan::reverse;
            }
            else
            {
                // Explicit options are kept, only clamped to this sample's length.
                const std::uint32_t frames = properties.GetFrameCount();
                PlaybackOptions& options = GetPlaybackOptions();
                options.start = std::min(options.start, frames);
                if (options.stop <= 0)
                {
                    const std::int64_t fromEnd = static_cast<std::int64_t>(frames) + options.stop;
                    options.stop = fromEnd < 1 ? static_cast<std::int32_t>(frames) : static_cast<std::int32_t>(fromEnd);
                }
                options.stop =
                    static_cast<std::int32_t>(std::min<std::int64_t>(options.stop, static_cast<std::int64_t>(frames)));
                if (options.loopEnabled)
                {
                    options.loop.SetStart(std::min(options.loop.GetStart(), frames));
                    options.loop.SetEnd(std::min(options.loop.GetEnd(), frames));
                    options.loop.UpdateCrossFadeTables();
                }
            }
            ConnectModification(*reference);
        }
        RebuildPlan();

        preload.reset();
        if (IsStreaming() && loaded)
            MakePreload(*reference);
    }

    // Outside the sample lock: the channel count may have changed, and the keygroup's buses follow.
    if (Keygroup* const keygroup = GetKeygroup())
        keygroup->UpdateOutputBus();

    if (! loaded)
    {
        String message("Couldn't load the file '");
        message += GetSamplePath().GetString();
        message += "'";
        ReportErrorMessage("Sample Not Found", message);
    }
    sampleChanged.Emit(this, reference);
}

void SamplePlayer::ReleaseSample(bool notify)
{
    if (GetSampleRef() == nullptr)
        return;
    std::shared_ptr<SampleRef> dropped;
    {
        const ScopedSpinLock hold(GetLock());
        StopKeygroupVoices();
        {
            const ScopedSpinLock sampleHold(GetSampleLock());
            preload.reset();
            DropSample(); // disconnects through OnSampleDropping
            streaming.store(false, std::memory_order_release);
            RebuildPlan();
        }
        dropped = std::move(heldSample); // freed outside the locks
    }
    if (notify)
        sampleChanged.Emit(this, nullptr);
}

void SamplePlayer::SetSample(std::shared_ptr<SampleRef> reference)
{
    const ScopedSpinLock hold(GetLock());
    ReleaseSample(false);
    StoreSamplePath(Path());
    if (reference == nullptr)
        return;
    forcedMemory = false;
    streaming.store(false, std::memory_order_release);
    heldSample = std::move(reference);
    InstallSample(heldSample.get());
}

void SamplePlayer::OnSampleDropping(SampleRef& reference)
{
    DisconnectModification(reference);
}

void SamplePlayer::ReloadSample()
{
    if (reversePending.load(std::memory_order_acquire))
        ApplyReverse(); // a Reverse written off the message thread; may reload by itself

    const SampleRef* const installed = GetSampleRef();
    if (installed == nullptr)
        return;

    // A reference installed without a path (built-in sounds) has no file to reopen.
    const Path path = GetSamplePath();
    if (path.GetString().IsEmpty())
        return;
    const bool streamed = ! forcedMemory && GetAllowStreaming() && IsStreamingAllowed() && CanStreamSample(path);
    if (! installed->IsLoaded())
    {
        // A sample that failed in one mode is tried again in the other, with the full install
        // (options clamped to its length, errors reported), so the result never depends on the
        // order in which the program's modes were applied.
        if (streamed != IsStreaming())
            LoadSample(path);
        return;
    }
    // The sample is requested again in the mode that now applies, also when that mode is the one
    // it has: a fresh registry use and a fresh preload.
    const ScopedSpinLock hold(GetSampleLock());
    preload.reset();
    DropSample();
    streaming.store(streamed, std::memory_order_release);
    SampleRef* const reference = SampleRef::Get(path, streamed ? SampleRef::streamedMode : SampleRef::memoryMode);
    SampleBasedOscillator::InstallSample(reference, streamed ? SampleRef::streamedMode : SampleRef::memoryMode);
    if (reference->IsLoaded())
    {
        ConnectModification(*reference);
        if (streamed)
            MakePreload(*reference);
    }
    RebuildPlan();
}

void SamplePlayer::LoadIntoMemory()
{
    if (! IsStreaming() || forcedMemory)
        return;
    const ScopedSpinLock hold(GetLock());
    StopKeygroupVoices();
    forcedMemory = true;
    ReloadSample();
}

bool SamplePlayer::CanStreamSample(const Path& path) const
{
    // Without a running streaming engine a streamed sample could never be read: such a host (an
    // offline renderer, a test) plays the program from memory instead.
    if (StreamingEngine::GetInstance() == nullptr)
        return false;
    const ElementState* const templateState = GetTemplateState();
    if (templateState != nullptr && static_cast<const SamplePlayerState*>(templateState)->sampleStart > 0.0f)
        return false;
    const ElementParamEnvelope* const startHolder = GetParameterEnvelope(ParameterIds::Get().sampleStart);
    if (startHolder != nullptr && ! startHolder->GetConnectionList(false).empty())
        return false;
    if (path.GetFileName().IndexOf('?').has_value())
        return false;

    PlaybackOptions options = GetPlaybackOptions();
    if (UsesSampleOptions())
    {
        // What could be read stands; a file that fails to tell its options keeps the answer so far.
        try
        {
            // An unreadable file leaves the player's own options to answer.
            if (const std::unique_ptr<SampleReader> reader(path.CreateSampleReader()); reader != nullptr)
            {
                options = reader->GetProperties().GetPlaybackOptions();
                if (reverse.load(std::memory_order_relaxed))
                    options.playDirection = SamplePlayerVoicePlan::reverse;
            }
        }
        catch (const std::exception&)
        {
            return true;
        }
    }
    if (options.loopEnabled && (options.loop.HasCrossFade() || options.loop.GetType() == SampleLoop::alternatingType ||
                                options.playRelease == 0))
        return false;
    return options.playDirection != SamplePlayerVoicePlan::reverse;
}

void SamplePlayer::ApplyPlaybackOptions(const PlaybackOptions& options)
{
    bool needsMemory = false;
    {
        const ScopedSpinLock hold(GetSampleLock());
        SetUsesSampleOptions(false);
        SetPlaybackOptions(options);
        const PlaybackOptions& stored = GetPlaybackOptions();
        needsMemory =
            stored.playDirection != 0 ||
            (stored.loopEnabled && (stored.loop.HasCrossFade() || stored.loop.GetType() != SampleLoop::forwardType ||
                                    stored.playRelease == 0));
        RebuildPlan();
    }
    // Options a streamed voice cannot follow need the sample in memory.
    if (needsMemory)
        LoadIntoMemory();
}

void SamplePlayer::OnSampleModified(SampleRef* reference, Sample::SampleModification modification)
{
    LoadIntoMemory();
    const ScopedSpinLock hold(GetSampleLock());
    if (reference == nullptr || reference != GetSampleRef())
        return;
    if (UsesSampleOptions())
    {
        CopyOptionsFromSample(reference->GetProperties());
        if (reverse.load(std::memory_order_relaxed))
            GetPlaybackOptions().playDirection = SamplePlayerVoicePlan::reverse;
    }
    else if (modification.framesChanged)
    {
        GetPlaybackOptions().ShiftForEdit(modification.startFrame, modification.frameCount, modification.inserted,
                                          modification.newFrameCount);
    }
    // Voices see the new plan (and the new revision) at their next block.
    RebuildPlan();
}

//==================================================================================================

void SamplePlayer::RebuildPlan()
{
    optionsReverse.store(GetPlaybackOptions().playDirection == SamplePlayerVoicePlan::reverse,
                         std::memory_order_relaxed);
    const SampleRef* const reference = GetSampleRef();
    if (reference == nullptr || ! reference->IsLoaded())
    {
        plan.Clear();
        oneShot.store(false, std::memory_order_relaxed);
        return;
    }
    fileSampleRate.store(reference->GetProperties().GetSampleRate(), std::memory_order_relaxed);
    plan.Build(GetPlaybackOptions(), reference->GetProperties().GetFrameCount());
    oneShot.store(plan.HasLoop() && plan.GetLoopType() == SampleLoop::oneShotType, std::memory_order_relaxed);

    // The cursor and the preload follow the same validated values as memory voices.
    PlaybackOptions validated;
    validated.start = plan.GetStart();
    validated.stop = static_cast<std::int32_t>(std::min<std::uint32_t>(plan.GetStop(), 0x7fffffffu));
    validated.playDirection = plan.GetPlayDirection();
    validated.playRelease = plan.GetPlayRelease();
    validated.loopEnabled = plan.HasLoop();
    if (plan.HasLoop())
        validated.loop = SampleLoop(plan.GetLoopType(), plan.GetLoopStart(), plan.GetLoopEnd());
    streamingOptions = validated;
}

void SamplePlayer::MakePreload(SampleRef& reference)
{
    std::shared_ptr<StreamedSample> streamed = reference.GetStreamedSample();
    if (streamed == nullptr)
        return;
    RebuildPlan();
    preload = std::make_unique<StreamedSamplePreload>(std::move(streamed));
    preload->Prepare(streamingOptions);
}

void SamplePlayer::ConnectModification(SampleRef& reference)
{
    const ScopedSpinLock hold(reference.GetLock());
    reference.GetModificationSignal().Connect(static_cast<const void*>(this),
                                              [this](SampleRef* changed, Sample::SampleModification modification)
                                              { OnSampleModified(changed, modification); });
}

void SamplePlayer::DisconnectModification(SampleRef& reference)
{
    const ScopedSpinLock hold(reference.GetLock());
    reference.GetModificationSignal().Disconnect(static_cast<const void*>(this));
}

} // namespace qel
