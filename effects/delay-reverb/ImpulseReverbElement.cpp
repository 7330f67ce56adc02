#include "effects/delay-reverb/ImpulseReverbElement.h"

#include "effects/delay-reverb/ImpulseSampleReading.h"
#include "engine/sample/SampleRef.h"

#include <chrono>
#include <thread>
#include <utility>

namespace qel
{

SampledReverbUpdateThread::SampledReverbUpdateThread(std::function<void()> rebuildFunction, const char* name)
    : juce::Thread(name), rebuild(std::move(rebuildFunction))
{
}

SampledReverbUpdateThread::~SampledReverbUpdateThread()
{
    Stop();
}

void SampledReverbUpdateThread::Stop()
{
    // A rebuild under way finishes: the thread is never killed with the rebuild mutex held.
    stopThread(-1);
}

void SampledReverbUpdateThread::Start()
{
    if (! isThreadRunning())
        startThread();
}

void SampledReverbUpdateThread::WaitUntilIdle() const
{
    // Before Start (an element loaded before it is prepared) no rebuild runs and none would serve
    // the requests: the prepare rebuilds synchronously, so there is nothing to wait for.
    while (isThreadRunning() && (requested.load(std::memory_order_acquire) || running.load(std::memory_order_acquire)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool SampledReverbUpdateThread::WaitUntilIdleFor(std::chrono::milliseconds limit) const noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto idle = [this] {
        return ! isThreadRunning() || ! (requested.load(std::memory_order_acquire) || running.load(std::memory_order_acquire));
    };
    while (! idle())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SampledReverbUpdateThread::run()
{
    while (! threadShouldExit())
    {
        if (requested.load(std::memory_order_acquire))
        {
            running.store(true, std::memory_order_release);
            requested.store(false, std::memory_order_release);
            rebuild();
            running.store(false, std::memory_order_release);
            continue;
        }
        wait(10);
    }
}

//==================================================================================================

void ImpulseReverbState::Reset() noexcept
{
    auto& owner = static_cast<ImpulseReverbElement&>(GetOwner());
    if (owner.GetSharedState() == this)
        owner.ResetConvolution();
}

//==================================================================================================

ImpulseReverbElement::ImpulseReverbElement(const String& typeName, const String& instanceName,
                                           std::uint32_t samplePathParameter, const char* updateThreadName)
    : BasicProcessingElement(typeName, instanceName),
      samplePathId(samplePathParameter),
      updateThread(
          [this] {
              Rebuild();
              OnBackgroundRebuild();
          },
          updateThreadName)
{
}

String ImpulseReverbElement::GetSamplePath() const
{
    const std::lock_guard lock(pathMutex);
    return samplePath;
}

void ImpulseReverbElement::SetSamplePath(const String& path)
{
    const std::lock_guard lock(pathMutex);
    samplePath = path;
}

void ImpulseReverbElement::Rebuild()
{
    const std::lock_guard lock(rebuildMutex);
    if (! IsPrepared())
        return;
    renderer.Publish(BuildEngine(impulse), GetChannelCount());
    ResetTail();
}

void ImpulseReverbElement::SetImpulse(RawImpulse newImpulse)
{
    {
        const std::lock_guard lock(rebuildMutex);
        impulse = std::move(newImpulse);
    }
    Rebuild();
}

void ImpulseReverbElement::KeepConvolvedChannels(RawImpulse& loaded, const Path& path)
{
    // No engine convolves more channels than the widest bus (a true-stereo impulse has four), so
    // the rest would only be resampled, damped and normalised for nothing.
    constexpr std::uint32_t kept = SampledReverbRenderer::kMaxChannels;
    const auto channels = static_cast<std::uint32_t>(loaded.channels.size());
    if (channels <= kept)
        return;
    loaded.channels.resize(kept);
    ReportErrorMessage("Too Many Channels",
                       String("%1 convolves up to %2 channels of an impulse: '%3' has %4, the first %5 are kept")
                           .Arg(GetDisplayType())
                           .Arg(String::Number(static_cast<int>(kept)))
                           .Arg(path.GetString())
                           .Arg(String::Number(static_cast<int>(channels)))
                           .Arg(String::Number(static_cast<int>(kept))));
}

void ImpulseReverbElement::LoadImpulse(const Path& path)
{
    SetSamplePath(path.GetString());
    ParameterChanged(samplePathId, true);
    if (path.IsEmpty())
        return;

    RawImpulse loaded = ReadImpulseSample(path);

    if (loaded.channels.empty() || loaded.channels[0].empty() || ! (loaded.sampleRate > 0.0))
    {
        // The message has no blank before the quote: texts of older versions are matched on it.
        ReportErrorMessage("Sample Not Found",
                           String("Unable to load the convolution reverb data from'%1'").Arg(path.GetString()));
        return;
    }
    KeepConvolvedChannels(loaded, path);
    // Held while it plays, so an edit of the file's sample rebuilds the engine.
    HoldSample(SampleRef::Get(path, SampleRef::memoryMode));
    OnImpulseLoaded();
    SetImpulse(std::move(loaded));
}

void ImpulseReverbElement::OnSampleModified()
{
    const Path path(GetSamplePath());
    if (path.IsEmpty())
        return;
    RawImpulse loaded = ReadImpulseSample(path);
    if (loaded.channels.empty() || loaded.channels[0].empty() || ! (loaded.sampleRate > 0.0))
        return;
    KeepConvolvedChannels(loaded, path);
    SetImpulse(std::move(loaded));
}

void ImpulseReverbElement::StopUpdates()
{
    updateThread.Stop();
    HoldSample(nullptr);
}

void ImpulseReverbElement::HoldSample(SampleRef* reference)
{
    if (reference != nullptr)
    {
        const ScopedSpinLock hold(reference->GetLock());
        reference->GetModificationSignal().Connect(static_cast<const void*>(this),
                                                   [this](SampleRef*, Sample::SampleModification) { OnSampleModified(); });
    }
    SampleRef* previous = nullptr;
    {
        const std::lock_guard lock(heldMutex);
        previous = std::exchange(held, reference);
    }
    if (previous == nullptr)
        return;
    if (previous != reference)
    {
        const ScopedSpinLock hold(previous->GetLock());
        previous->GetModificationSignal().Disconnect(static_cast<const void*>(this));
    }
    // The same sample loaded again is held twice for a moment: its connection stays.
    SampleRef::Release(previous, SampleRef::memoryMode);
}

void ImpulseReverbElement::DoInit()
{
    {
        const std::lock_guard lock(rebuildMutex);
        BasicProcessingElement::DoInit();
        renderer.Prepare(GetBlockSize(), GetScratchPartitionLog2());
        updateThread.ClearRequest();
    }
    Rebuild();
    updateThread.Start();
}

void ImpulseReverbElement::InitOutputBus(std::uint32_t index, Bus* bus)
{
    {
        // The channel count a rebuild reads changes here.
        const std::lock_guard lock(rebuildMutex);
        BasicProcessingElement::InitOutputBus(index, bus);
    }
    // Wider buses than the renderer serves pass unprocessed: said once per width (a bus detached
    // and attached again is no news), not per rebuild.
    const std::uint32_t channels = GetChannelCount();
    if (channels > SampledReverbRenderer::kMaxChannels && channels != reportedWidth)
        ReportErrorMessage("Too Many Channels",
                           String("%1 convolves buses of up to %2 channels: this bus of %3 channels passes unprocessed")
                               .Arg(GetDisplayType())
                               .Arg(String::Number(static_cast<int>(SampledReverbRenderer::kMaxChannels)))
                               .Arg(String::Number(static_cast<int>(channels))));
    if (channels != 0)
        reportedWidth = channels > SampledReverbRenderer::kMaxChannels ? channels : 0;
    // The engine is built per channel count: a new bus asks for a rebuild off this thread.
    updateThread.Request();
}

void ImpulseReverbElement::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                        float* const* channels, std::uint8_t*) noexcept
{
    // Per-voice copies have no engine: their blocks pass unchanged.
    if (&base != GetSharedState())
        return;
    // Offline, a change requested before this block (a preset or a restored state setting the
    // hall's time) is heard from this block, not from whenever the update thread gets to it.
    if (context.GetWaitForData())
        (void) updateThread.WaitUntilIdleFor(offlineRebuildPatience);
    const auto& state = static_cast<const ImpulseReverbState&>(base);
    renderer.Process(channels, GetChannelCount(), numFrames, state.LoadDry(), state.LoadWet());
}

} // namespace qel
