#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/element/ElementLoadListener.h"
#include "foundation/CallbackGate.h"
#include "foundation/SignalN.h"
#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

class DefaultPluginBase;
class Program;

/** Loads the piano program on the "Loading Program" thread, reports progress while the document
    loads, and installs the finished program in its part on the message thread under the plugin
    lock.

    Progress: with "Keygroup" elements in the document, (n + 1) / total written every
    ceil(total / 100) keygroups; without, 1 - (1000 / (n + 1000))^2 over all elements; 1 at the end.

    Thread safety: loadprogram, the install and the signals on the message thread; run and the
    listener calls on the loading thread, which builds a detached program and takes no lock.
    progress is atomic: written by the worker, read by the loader view. The finished program
    reaches the message thread through a gate, so the loader may be deleted on any thread (a host
    unloading the plug-in) while its install is queued or running: deletion waits for a running
    install and drops a queued one.
*/
class ProgramLoadingWorkerThread final : public juce::Thread, public ElementLoadListener
{
public:
    explicit ProgramLoadingWorkerThread(DefaultPluginBase& plugin);
    ~ProgramLoadingWorkerThread() override;

    /** Starts loading path into the part at target; false (and the running load told to stop)
        while a load runs. The part's old program goes at once, under the plugin lock, and done
        is emitted with false. */
    bool loadprogram(const String& target, const Path& path);

    [[nodiscard]] double GetProgress() const noexcept { return progress.load(std::memory_order_relaxed); }

    /** True from the end of a load until its program is installed (or the install is dropped). */
    [[nodiscard]] bool IsInstallPending() const noexcept { return installPending.load(); }

    SignalN<dummy_mutex> started;
    SignalN<dummy_mutex, bool> done;

    // juce::Thread, ElementLoadListener.
    void run() override;
    bool OnElementLoad(Element& element, ElementLoadContext& context, int version) override;
    void OnDocumentElement(const tinyxml2::XMLElement& element) override;

private:
    void Install(std::uint32_t load);
    void DropPendingInstall();

    DefaultPluginBase& owner;
    Path programPath;     // message thread while idle; read by the worker
    int loadOption = 0;
    std::shared_ptr<Program> loadedProgram; // worker, then message thread after the update
    std::uint32_t elementsLoaded = 0;
    std::optional<std::uint32_t> keygroupTotal;
    std::atomic<double> progress { 0.0 };
    String targetPath;
    std::atomic<bool> installPending { false };
    std::atomic<std::uint32_t> loadSerial { 0 }; // an install applies only to the load it belongs to
    CallbackGate<ProgramLoadingWorkerThread> gate { *this }; // last: closed first
};

} // namespace qel
