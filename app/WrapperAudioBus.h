#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/platform/HostTransportLink.h"
#include "engine/element/MusicalContext.h"
#include "engine/element/ProcessingElement.h"
#include "foundation/AsyncSignal.h"
#include "foundation/SignalN.h"
#include "foundation/Trackable.h"

namespace qel
{

class EngineProxy;

/** The inter-app audio element "/AudioBus" of the standalone: once per block it reads the host's
    transport through its link, keeps the last valid state for the transport bar, switches the
    engine root's "SyncToHost" with the connection and, while synchronised, hands the host's
    musical context to the plugin. On the desktop the host is the JACK transport; on any other
    audio device the link is not connected and the element does nothing.

    The element renders nothing, handles no events and is not saved with the engine.

    Thread safety: construction, preparation and setNativeAudioEngine on the message thread (or
    at device start) while no block runs; syncWithHost on the audio thread under the plugin lock
    (no lock, no allocation); the host state's readers on any thread (atomics); the remote
    controls on the message thread. */
class WrapperAudioBus : public ProcessingElement, public Trackable
{
public:
    enum class eABAction
    {
        play = 0,
        record = 1,
        rewind = 2,
    };

    using LinkFactory = std::function<std::unique_ptr<HostTransportLink>()>;

    static constexpr const char* typeName = "AudioBus";
    static constexpr const char* path = "/AudioBus";

    /** The connection to a host changed, or the host went away. Delivered on the message thread. */
    static AsyncSignal<>& audioBusConnectionSignal();
    /** The host started or stopped playing or recording, or its report became valid or invalid.
        Emitted on the audio thread, delivered on the message thread. */
    static AsyncSignal<>& hostTransportSignal();
    /** Remote play, record and rewind for the element's engine; the element listens once it has
        its link. Nothing in the app sends it. Message thread. */
    static SignalN<dummy_mutex, eABAction, bool>& audioBusActionSignal();

    /** makeLink builds the link at the first preparation with a device; the default follows the
        JACK transport. */
    explicit WrapperAudioBus(EngineProxy* proxy, LinkFactory makeLink = {});
    ~WrapperAudioBus() override;

    /** The running audio device, or null while it is stopped; passed on to the link. */
    void setNativeAudioEngine(void* device);
    /** Reads the host's transport for a block of frames; see the class comment. */
    void syncWithHost(std::uint32_t frames) noexcept;
    /** Play, record and rewind on the engine root, as deferred parameter writes. */
    void onAction(eABAction action, bool flag);

    /** Renders nothing. */
    void Render(RenderContext& context, std::uint32_t numFrames) noexcept override;

    //==============================================================================================
    // What the transport bar reads. Any thread.

    /** The link, once made (null before the first preparation with a device). */
    [[nodiscard]] HostTransportLink* GetLink() const noexcept { return link.get(); }
    [[nodiscard]] void* GetAudioDevice() const noexcept { return audioDevice; }
    [[nodiscard]] bool IsConnected() const noexcept { return link != nullptr && link->IsConnected(); }
    [[nodiscard]] bool IsHostInfoValid() const noexcept { return hostInfoValid.load(std::memory_order_relaxed); }
    [[nodiscard]] bool IsHostRecording() const noexcept { return hostRecording.load(std::memory_order_relaxed); }
    [[nodiscard]] bool IsHostPlaying() const noexcept { return hostPlaying.load(std::memory_order_relaxed); }
    /** The last valid context. Audio thread, or while no block runs. */
    [[nodiscard]] const MusicalContext& GetHostContext() const noexcept { return hostContext; }

protected:
    /** Finds the root and makes the link when there is a device and no link yet. */
    void DoInit() override;

private:
    EngineProxy* engineProxy;
    LinkFactory linkFactory;
    void* audioDevice = nullptr;
    std::unique_ptr<HostTransportLink> link;
    MusicalContext hostContext; // audio thread
    std::atomic<bool> hostRecording { false };
    std::atomic<bool> hostInfoValid { false };
    std::atomic<bool> hostPlaying { false };
    Element* root = nullptr;
};

} // namespace qel
