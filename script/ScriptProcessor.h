#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/element/EventProcessor.h"
#include "engine/element/KeyColourStore.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/SignalN.h"
#include "foundation/Trackable.h"
#include "script/LuaManager.h"
#include "script/ScriptWidgetManager.h"
#include "vfs/Path.h"

namespace tinyxml2
{
class XMLDocument;
} // namespace tinyxml2

namespace qel
{

/** Where the script's automatable parameters get their host slots; the plugin layer implements it
    over its automation interface. Loading thread. */
class ScriptAutomationSlots
{
public:
    virtual ~ScriptAutomationSlots() = default;
    virtual void Allocate(const String& elementPath, const String& parameterName, const String& displayName) = 0;
    virtual void Release(const String& elementPath, const String& parameterName) = 0;
};

/** The event processor that runs one Lua 5.1 script on the MIDI path of a part or program.

    Without a script it passes events through. Setting a script builds a fresh Lua state (its own
    memory pool, the built-in framework, the script's main chunk); from then on every block goes
    through the script, which posts what comes out. A script error puts the processor in its error
    state: the message goes to the script log, the block's events are dropped and the script is
    not entered again until the next set-up. Every set-up and every bypass change starts the next
    block with All Sound Off and All Notes Off.

    Thread safety: one lock guards the script: GetScriptLock. The Lua state is entered by one
    thread at a time and only under it: ProcessEvents on the audio thread only tries it (busy: the
    block's events wait for the next block); saves compose under it, loads and set-ups swap under
    it, and the state commands take it. The signals' connections on the loading or message thread.
*/
class ScriptProcessor : public EventProcessor, public Trackable, public KeyColourSource
{
public:
    /** Message thread, may allocate. */
    ScriptProcessor();
    ~ScriptProcessor() override;

    /** Factory creator: ignores the name. */
    static std::shared_ptr<Element> Create(const String& typeName);

    SignalN<dummy_mutex, ScriptProcessor*> ScriptReloading;
    SignalN<dummy_mutex, ScriptProcessor*> ScriptLoaded;
    SignalN<dummy_mutex, ScriptProcessor*, bool> ScriptErrorChanged;

    /** The script API version of scripts made for this engine. */
    static constexpr std::int32_t apiVersionCurrent = 20;

    /** Keeps a private copy of the element's XML as the pending document (after the module
        preset refresh), reads "API_version" and the path properties; false, and nothing changed
        but the API version, without a "script" child. The running script stops (its automation
        slots are released first). Loading thread. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Once the tree is loaded: deciphers the pending script, builds its Lua state, then reads the
        parameter attributes (the widgets' parameters exist by then), "ScriptData" and "state".
        Loading thread. */
    void ResolveReferences() override;

    /** Appends the processor: base element, "API_version", "script" (enciphered only when the
        script came with a password), "ScriptData" and the script's saved "state". A script that
        failed to load is written back exactly as it was loaded. Saving thread. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** The state-only form for state files: no "Name", "Bypass", "Properties" or "script". */
    void SaveState(tinyxml2::XMLNode& parent);

    /** Takes a loaded state document (root "ScriptProcessor", as SaveState writes it) and applies
        it at the start of the next block, as a program load applies its stored state: the
        parameter values (name and bypass kept), the widgets' "ScriptData" and "state" through the
        script's _onLoad. A document not applied yet is replaced; a processor in its error state
        or without a script keeps it waiting. Under the script lock (GetScriptLock); may free
        memory. */
    void SetPendingState(std::unique_ptr<tinyxml2::XMLDocument> document);

    /** Stores the script text (in clear: no password) and builds its Lua state; false when the
        set-up failed (the error state holds the message). Loading thread; takes the script lock
        for the swap. */
    bool SetScript(const String& text);

    [[nodiscard]] const String& GetScript() const noexcept { return scriptText; }
    /** The plain password of a script stored enciphered; empty for scripts stored in clear. */
    [[nodiscard]] const String& GetPassword() const noexcept { return password; }
    [[nodiscard]] std::int32_t GetApiVersion() const noexcept { return apiVersion; }

    //==============================================================================================
    // Paths (ScriptPaths.cpp). Loading or command thread; may touch volumes.

    /** The "ScriptPath" property; empty when not set. */
    [[nodiscard]] Path GetScriptPath() const;

    /** The module search path: the extra entries, then "<folder>/?.lua" for the script's, the
        program's, the container's script folder, the performance's and the original program's
        folders, separated by ";". */
    [[nodiscard]] String GetScriptSearchPath() const;

    /** What a file name given by the script may reach. */
    enum class FileAccess
    {
        Read,
        Write,
    };

    /** The first existing file for a name the script gave: itself, then next to the script, the
        program, the performance and the original program. Confined: names that climb above their
        folder, device paths outside the script's, program's, performance's and app data folders,
        volumes other than the program's containers and "$Resource" (read only) give the empty
        path. */
    [[nodiscard]] Path ResolveScriptRelativePath(const Path& path, FileAccess access = FileAccess::Read) const;

    /** Replaces root's "script" by the one of a newer module preset ("$Resource/resource/lua/
        patches/<container>/<script name>.fxps") when the script belongs to a container. */
    void LoadModulePreset(tinyxml2::XMLElement& root, const Path& basePath) const;

    /** The folder of device files scripts may read and write besides their own folders. */
    static void SetAppDataFolder(const Path& folder);
    [[nodiscard]] static Path GetAppDataFolder();

    //==============================================================================================
    // Script parameters (made by the widgets). Accessors take the index in scriptParameterIds.

    /** True when the element has a parameter of that name of any kind. */
    [[nodiscard]] bool HasParameterNamed(const String& name) const;

    [[nodiscard]] bool GetScriptBoolParameter(std::size_t index) const noexcept;
    [[nodiscard]] int GetScriptIntParameter(std::size_t index) const noexcept;
    [[nodiscard]] float GetScriptFloatParameter(std::size_t index) const noexcept;
    /** Outside the block: deferred to the next block. Inside: the widget's value changes and its
        callback runs (audio thread). */
    void SetScriptBoolParameter(std::size_t index, bool value);
    void SetScriptIntParameter(std::size_t index, int value);
    void SetScriptFloatParameter(std::size_t index, float value);

    /** Creates the script parameter of a parameter widget (index: its position among the parameter
        widgets) and returns its id. Called by the widget model while the main chunk runs. */
    std::uint32_t AddScriptParameter(const ScriptWidgetParameter& widget, std::size_t index);

    [[nodiscard]] ScriptWidgetManager* GetWidgetManager() const noexcept { return widgetManager.get(); }

    /** The script UI bound into every new Lua state; null: the headless model. Not owned. */
    ScriptUIBinding* uiBinding = nullptr;

    /** The lock that guards the script: the element's lock (inside a program the program's own,
        else the tree lock). Every thread that enters the Lua state or changes what the audio
        thread reads of it (the manager, the widgets, the flags, the pending state) holds it; the
        audio thread only tries it. Any thread. */
    [[nodiscard]] RecursiveSpinLock& GetScriptLock() const { return GetLock(); }

    /** Events a block may leave waiting while another thread holds the script lock; later ones
        of that block are dropped, as the engine root drops what its ring cannot hold. */
    static constexpr std::size_t heldEventCapacity = 64;

    [[nodiscard]] bool RunsWhenBypassed() const noexcept override { return true; }
    void ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void SetTransportChanged(EventProcessorState& state) noexcept override;
    /** The note-ons a busy script lock left waiting go (see EventProcessor); the script itself
        is not entered here: it learns of the reset from the controllers that follow it (all sound
        off, all notes off, sustain off). */
    void Reset() override;

    /** Hands text to the script's message log. Any thread; no allocation. */
    void Log(const char* text) noexcept;
    [[nodiscard]] LuaLogger& GetLogger() noexcept { return logger; }

    [[nodiscard]] bool HasError() const noexcept { return errorFlag; }
    /** The last script error's message (copied from Lua when it was reported), also of errors
        that leave the script running (a saved state it could not load). */
    [[nodiscard]] const char* GetErrorMessage() const noexcept { return errorMessage.data(); }

    [[nodiscard]] LuaManager* GetLuaManager() const noexcept { return luaManager.get(); }
    [[nodiscard]] bool HasProgramUI() const noexcept { return luaManager != nullptr && luaManager->hasProgramUI; }
    /** Colour and set flag of a key; zeros when the script set none. Any thread. */
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> GetKeyColour(int key) const noexcept;

    /** The colours the script gives the keys: written by the script (audio thread), polled by the
        keyboard views. Lives as long as the element, across script reloads. */
    [[nodiscard]] const KeyColourStore& GetKeyColourStore() const noexcept override { return keyColours; }
    [[nodiscard]] KeyColourStore& GetKeyColourStore() noexcept { return keyColours; }

    /** Settings for the next set-up. */
    ScriptSettings settings;
    /** The host's automation slots, when the plugin provides them. */
    ScriptAutomationSlots* automation = nullptr;
    /** Ids of the parameters the script's widgets created (the script UI fills it). */
    std::vector<std::int32_t> scriptParameterIds;

    /** Extra module search entries of this processor, in front of the ones its paths give. */
    String searchPath;

    /** The script API version the stored script was written for (published to the script as
        __SCRIPT_API_VERSION__); 20 for a new processor, 0 for a stored one that records none. */
    std::int32_t apiVersion = apiVersionCurrent;

    /** Facts about the device the program runs on, published to every new Lua state as the table
        System. Set by the app before it loads its program; a change reaches only states built
        afterwards. */
    struct GlobalDeviceInfo
    {
        std::int32_t height = 720;
        std::int32_t width = 480;
        String device;
        String pluginFormat;
        String cpuType;
        String platformName;
    };

    /** Message thread; any thread may read meanwhile (copies under a lock, never the audio thread). */
    static void SetGlobalDeviceInfo(const GlobalDeviceInfo& info);
    [[nodiscard]] static GlobalDeviceInfo GetGlobalDeviceInfo();

private:
    void InitLuaState();
    void DropLuaState();
    void RemoveScriptParameters();
    void WriteScriptSections(tinyxml2::XMLElement& xml, bool withScript);
    void ApplyScriptPathProperties(tinyxml2::XMLElement& root, const Path& basePath, bool confine);
    template <typename T>
    void SetScriptParameter(std::size_t index, T value);
    void HandleScriptError(lua_State* state, bool setNotesOffPending) noexcept;
    void ReportScriptError(lua_State* state) noexcept;
    void HoldEvents(EventBuffer& events) noexcept;
    void TakeHeldEvents(EventBuffer& events) noexcept;
    void LoadStoredState(const tinyxml2::XMLElement& state) noexcept;
    void AllocateAutomationSlots();
    void ReleaseAutomationSlots();
    void InsertNotesOff(EventBuffer& events) noexcept;
    void ApplyStoredSections(const tinyxml2::XMLElement& root);
    void ApplyPendingState() noexcept;

    KeyColourStore keyColours; // before the Lua state, which writes it
    String scriptText;
    String password;
    std::unique_ptr<LuaManager> luaManager;
    std::unique_ptr<ScriptWidgetManager> widgetManager; // goes before the Lua state it refers to
    std::unique_ptr<tinyxml2::XMLDocument> pendingDocument;
    // A loaded state waiting for the next block, and the last one applied, kept so that the audio
    // thread never frees it (the next SetPendingState does). Both under the script lock.
    std::unique_ptr<tinyxml2::XMLDocument> pendingState;
    std::unique_ptr<tinyxml2::XMLDocument> spentState;
    std::vector<std::uint32_t> widgetParameterIds; // the ids the widget model created
    std::int32_t loadVersion = INT_MIN;
    bool justLoaded = false;
    bool loadConnections = true;
    LuaLogger logger;
    bool errorFlag = false;
    bool notesOffPending = false;
    bool bypassChanged = false;
    std::array<char, 480> errorMessage {};
    // Events of blocks that found the script lock busy, in arrival order; audio thread only.
    std::array<RenderEvent, heldEventCapacity> heldEvents {};
    std::size_t numHeldEvents = 0;
};

/** Registers the built-in script framework modules with the in-memory loader (once). */
void RegisterBuiltInScriptModules();

} // namespace qel
