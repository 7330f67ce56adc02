#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/element/EventProcessor.h"
#include "engine/element/KeyColourStore.h"
#include "foundation/SignalN.h"
#include "foundation/Trackable.h"
#include "script/LuaManager.h"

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

    Thread safety: set-up, XML and the signals' connections on the loading or message thread under
    the tree lock; ProcessEvents on the audio thread under the tree lock (only tried there).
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

    /** Keeps the "script" child's text as the pending script; false without one. The running
        script stops (its automation slots are released first). Loading thread. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Builds the Lua state of a pending script once the tree is loaded. Loading thread. */
    void ResolveReferences() override;

    /** Stores the script text and builds its Lua state; false when the set-up failed (the error
        state holds the message). Loading thread, under the tree lock. */
    bool SetScript(const String& text);

    [[nodiscard]] const String& GetScript() const noexcept { return scriptText; }

    [[nodiscard]] bool RunsWhenBypassed() const noexcept override { return true; }
    void ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void SetTransportChanged(EventProcessorState& state) noexcept override;

    /** Hands text to the script's message log. Any thread; no allocation. */
    void Log(const char* text) noexcept;
    [[nodiscard]] LuaLogger& GetLogger() noexcept { return logger; }

    [[nodiscard]] bool HasError() const noexcept { return errorFlag; }
    /** The last script error's message (copied from Lua when it was reported). */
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

    /** Module search path for require (files through the engine's file system). */
    String searchPath;

    /** The script API version the stored script was written for (published to the script as
        __SCRIPT_API_VERSION__); 20 for a new processor, 0 for a stored one that records none. */
    std::int32_t apiVersion = 20;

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
    void HandleScriptError(lua_State* state, bool setNotesOffPending) noexcept;
    void AllocateAutomationSlots();
    void ReleaseAutomationSlots();
    void InsertNotesOff(EventBuffer& events) noexcept;

    KeyColourStore keyColours; // before the Lua state, which writes it
    String scriptText;
    bool pendingScript = false;
    std::unique_ptr<LuaManager> luaManager;
    LuaLogger logger;
    bool errorFlag = false;
    bool notesOffPending = false;
    bool bypassChanged = false;
    std::array<char, 480> errorMessage {};
};

/** Registers the built-in script framework modules with the in-memory loader (once). */
void RegisterBuiltInScriptModules();

} // namespace qel
