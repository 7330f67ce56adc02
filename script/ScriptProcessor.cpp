/*
 * Runs one Lua script over the events of a block and rebuilds its Lua state when a script is set.
 * InitLuaState prepares the state without the script lock, then swaps it in and runs the script's
 * main chunk under it. ProcessEvents only tries that lock and holds the events over when it is
 * taken; otherwise they go on to ProcessEventBlock, which hands them to the script. Exceptions
 * caught on either path end in HandleScriptError, whose error flag keeps the script from being
 * entered until the next set-up. The flag notesOffPending carries a request from a set-up to the
 * next block.
 */
#include "script/ScriptProcessor.h"
#include "script/ScriptCommandApi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

#include "engine/element/RenderContext.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Program.h"
#include "script/ElementApi.h"
#include "script/HeadlessScriptUI.h"
#include "script/ScriptAncestors.h"

namespace qel
{

namespace scriptprocessor
{
RenderEvent MakeController(int controller) noexcept
{
    RenderEvent event {};
    event.type = EventType::Controller;
    event.input = -1;
    event.channel = -1;
    event.layer = -1;
    event.data1 = controller;
    event.data2 = 127;
    return event;
}
} // namespace scriptprocessor

ScriptProcessor::ScriptProcessor() : EventProcessor("ScriptProcessor", String())
{
}

ScriptProcessor::~ScriptProcessor()
{
    // The slots go first: they are looked up through the parameters that DropLuaState removes.
    if (luaManager != nullptr)
        ReleaseAutomationSlots();
    DropLuaState();
}

void ScriptProcessor::DropLuaState()
{
    // The widgets hold references into the Lua state, and their parameters call into them.
    RemoveScriptParameters();
    widgetManager.reset();
    luaManager.reset();
}

std::shared_ptr<Element> ScriptProcessor::Create(const String&)
{
    return std::make_shared<ScriptProcessor>();
}

bool ScriptProcessor::SetScript(const String& text)
{
    {
        const ScopedSpinLock lock(GetScriptLock());
        scriptText = text;
        password = String();
        pendingDocument.reset();
    }
    // Called after the lock above is released: most of the building runs without it, so blocks can
    // go on, and InitLuaState takes it again for the swap.
    InitLuaState();
    return ! errorFlag;
}

void ScriptProcessor::InitLuaState()
{
    ScriptReloading.Emit(this);

    // The new state is built aside, up to the framework, while the old script may still play;
    // what touches the element (its parameters, widgets and flags) happens under the script lock.
    std::unique_ptr<LuaManager> fresh;
    std::unique_ptr<ScriptWidgetManager> freshWidgets;
    // An error during the build is only noted, since the flags and the message are changed under
    // the lock. The pointer leads into a Lua state, which must still be alive when the error is
    // reported further down.
    lua_State* failedState = nullptr;
    std::array<char, 480> failure {};
    bool failed = false;
    try
    {
        fresh = std::make_unique<LuaManager>(this, settings);
        // Background commands, MIDI sequences and events first; the element API adds its classes
        // to the same table qel (and gives qel.MidiEvent its exact overload texts).
        LuaManager::Protected(fresh->GetState(), [this](lua_State* L) {
            RegisterScriptCommandApi(L);
            RegisterElementScriptAPI(L, *this);
        });
        fresh->SetPackagePaths(GetScriptSearchPath());
        freshWidgets = uiBinding != nullptr ? uiBinding->Bind(*this, *fresh) : HeadlessScriptUI().Bind(*this, *fresh);
        fresh->widgetManager = freshWidgets.get();
        RegisterBuiltInScriptModules();
        fresh->DoString("require 'qel.init'");
    }
    catch (const lua::Error& error)
    {
        failed = true;
        failedState = error.GetState();
    }
    catch (const std::exception& error)
    {
        failed = true;
        std::snprintf(failure.data(), failure.size(), "%s", error.what());
    }

    const ScopedSpinLock lock(GetScriptLock());
    notesOffPending = true;
    // HandleScriptError signals only a change from clear to set, so the flag is cleared first: a
    // failing script replaced by another failing one emits false, then true.
    if (errorFlag)
    {
        errorFlag = false;
        errorMessage[0] = 0;
        ScriptErrorChanged.Emit(this, false);
    }
    try
    {
        if (luaManager != nullptr)
            ReleaseAutomationSlots();
        logger.Clear();
        DropLuaState();
        luaManager = std::move(fresh);
        widgetManager = std::move(freshWidgets);
        // The failed state is installed all the same: its message is still to be read, and the
        // error flag keeps blocks out of it.
        if (failed)
        {
            if (failedState != nullptr)
                HandleScriptError(failedState, true);
            else
            {
                errorMessage = failure;
                HandleScriptError(nullptr, true);
            }
            return;
        }
        // The leading "=" makes Lua show the name as it stands, so its messages begin like
        // "script:12:".
        luaManager->DoString(scriptText, "=script");
        luaManager->DoString("_disableWidgetCreation()");
        // Handlers can be bound only after the main chunk has defined them, and slots allocated
        // only after its widgets have created their parameters.
        luaManager->BindHandlers();
        luaManager->ready = true;
        AllocateAutomationSlots();
        ScriptLoaded.Emit(this);
    }
    catch (const lua::Error& error)
    {
        HandleScriptError(error.GetState(), true);
    }
    catch (const std::exception& error)
    {
        std::snprintf(errorMessage.data(), errorMessage.size(), "%s", error.what());
        HandleScriptError(nullptr, true);
    }
}

// With a null state errorMessage is left alone, so a text the caller put there stays. Otherwise
// the text is copied before the stack is cleared, after which Lua may collect the string. An error
// value that is not a string gives an empty message.
void ScriptProcessor::ReportScriptError(lua_State* state) noexcept
{
    if (state == nullptr)
        return;
    const char* text = lua_gettop(state) > 0 && lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
    std::snprintf(errorMessage.data(), errorMessage.size(), "%s", text != nullptr ? text : "");
    LuaManager::ReportError(state);
    lua_settop(state, 0);
}

void ScriptProcessor::HandleScriptError(lua_State* state, bool setNotesOffPending) noexcept
{
    ReportScriptError(state);
    if (! errorFlag)
    {
        errorFlag = true;
        ScriptErrorChanged.Emit(this, true);
    }
    if (setNotesOffPending)
        notesOffPending = true;
}

namespace scriptprocessor
{
// The description of a script parameter when the host may automate it (flag 0x200).
const ParameterDescriptionBase* AutomatableDescription(std::int32_t id) noexcept
{
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const auto key = static_cast<std::uint32_t>(id);
    const ParameterDescriptionBase* description = nullptr;
    switch (registry.GetKind(key))
    {
        case ParameterKind::Float: description = registry.FindFloat(key); break;
        case ParameterKind::Int: description = registry.FindInt(key); break;
        case ParameterKind::Bool: description = registry.FindBool(key); break;
        default: break;
    }
    return description != nullptr && description->HasFlag(0x200) ? description : nullptr;
}
} // namespace scriptprocessor

void ScriptProcessor::AllocateAutomationSlots()
{
    if (automation == nullptr)
        return;
    for (const std::int32_t id : scriptParameterIds)
        if (const auto* description = scriptprocessor::AutomatableDescription(id))
            automation->Allocate(GetPath(), description->GetName(), description->GetDisplayName());
}

// Must run while the ids, the descriptions and the element's path are still those of the
// allocation: a slot is named by path and parameter name.
void ScriptProcessor::ReleaseAutomationSlots()
{
    if (automation == nullptr)
        return;
    for (const std::int32_t id : scriptParameterIds)
        if (const auto* description = scriptprocessor::AutomatableDescription(id))
            automation->Release(GetPath(), description->GetName());
}

// Copies into a fixed array, without allocating. The time becomes 0 because the old offset belongs
// to a block that has passed. With 60 events waiting and 10 arriving, 4 are stored and 6 dropped.
void ScriptProcessor::HoldEvents(EventBuffer& events) noexcept
{
    for (const RenderEvent& event : events)
        if (numHeldEvents < heldEvents.size())
        {
            heldEvents[numHeldEvents] = event;
            heldEvents[numHeldEvents].time = 0;
            ++numHeldEvents;
        }
    events.clear();
}

void ScriptProcessor::Reset()
{
    EventProcessor::Reset();
    // Only note-ons with a velocity above 0 go. One with velocity 0 means note-off in MIDI and
    // stays, like releases and controllers, so sounding notes still end; remove_if keeps their
    // order.
    const auto kept =
        std::remove_if(heldEvents.begin(), heldEvents.begin() + static_cast<std::ptrdiff_t>(numHeldEvents),
                       [](const RenderEvent& event) { return event.type == EventType::NoteOn && event.data2 > 0; });
    numHeldEvents = static_cast<std::size_t>(kept - heldEvents.begin());
}

void ScriptProcessor::TakeHeldEvents(EventBuffer& events) noexcept
{
    if (numHeldEvents == 0)
        return;
    try
    {
        // They go in front of the block's own events because they arrived earlier and carry time
        // 0. If the insertion fails, the count stays and nothing held is lost.
        events.insert(events.begin(), heldEvents.begin(), heldEvents.begin() + static_cast<std::ptrdiff_t>(numHeldEvents));
    }
    catch (const std::bad_alloc&)
    {
        // No room in the block's arena: they wait for another block.
        return;
    }
    numHeldEvents = 0;
}

void ScriptProcessor::ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    // Another thread saving, loading or rebuilding the script holds the lock: the script sits
    // this block out, and what reached it waits for the next block, at its start.
    const ScopedTrySpinLock hold(GetScriptLock());
    if (! hold.IsLocked())
    {
        HoldEvents(events);
        return;
    }
    TakeHeldEvents(events);

    if (errorFlag || luaManager == nullptr)
    {
        EventProcessor::ProcessEvents(context, events, numFrames);
        return;
    }
    luaManager->renderContext = &context;
    // A state loaded by the script leaves the program as modified as it was before.
    Program* stateProgram = nullptr;
    bool stateProgramWasModified = false;
    if (pendingState != nullptr)
    {
        stateProgram = FindNearestAncestor<Program>(*this);
        stateProgramWasModified = stateProgram != nullptr && stateProgram->IsModified();
        ApplyPendingState();
    }
    EventProcessor::ProcessEvents(context, events, numFrames);
    if (justLoaded)
    {
        // Reading the stored parameters marked the program modified; a program just loaded is not.
        justLoaded = false;
        // When a state was applied to the program in this same block, this step is skipped and the
        // flag noted before it decides alone.
        if (Program* program = FindNearestAncestor<Program>(*this); program != nullptr && stateProgram == nullptr)
            program->ClearModifiedFlag();
    }
    if (stateProgram != nullptr && ! stateProgramWasModified)
        stateProgram->ClearModifiedFlag();
    luaManager->renderContext = nullptr;
}

void ScriptProcessor::InsertNotesOff(EventBuffer& events) noexcept
{
    // Both go to the front, so the last one inserted comes first: the block starts with 120, then
    // 123.
    events.insert(events.begin(), scriptprocessor::MakeController(123));
    events.insert(events.begin(), scriptprocessor::MakeController(120));
}

void ScriptProcessor::ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    const ElementState* base = GetStateFor(context);
    const bool bypassed = base != nullptr && static_cast<const EventProcessorState*>(base)->bypass;

    if (errorFlag)
        events.clear();
    else if (luaManager != nullptr)
    {
        try
        {
            if (! bypassed)
            {
                if (bypassChanged)
                    InsertNotesOff(events);
                luaManager->ProcessBlock(events, numFrames);
            }
            else if (bypassChanged)
            {
                // The script sees the two controllers without time passing; what it posts in
                // reaction waits for the first block that is not bypassed.
                EventBuffer notesOff = MakeBlockEventBuffer(context);
                InsertNotesOff(notesOff);
                luaManager->ProcessBlock(notesOff, 0);
                // The script does not get the block's events while bypassed, so the controllers
                // are also put directly into what passes on.
                InsertNotesOff(events);
            }
        }
        catch (const lua::Error& error)
        {
            HandleScriptError(error.GetState(), true);
            events.clear();
        }
        catch (const std::exception& error)
        {
            std::snprintf(errorMessage.data(), errorMessage.size(), "%s", error.what());
            HandleScriptError(nullptr, true);
            events.clear();
        }
        catch (...)
        {
            // The method is noexcept, so an exception that left it would end the program.
            HandleScriptError(nullptr, true);
            events.clear();
        }
    }
    bypassChanged = false;
    // Tested after the script has run, so an error in this block is answered at once: its events
    // are cleared and only 120 and 123 leave. A request made by a set-up is served here too.
    if (notesOffPending)
    {
        InsertNotesOff(events);
        notesOffPending = false;
    }
}

// Records a change of bypass, whatever the name says; the next ProcessEventBlock acts on it and
// clears it.
void ScriptProcessor::SetTransportChanged(EventProcessorState&) noexcept
{
    bypassChanged = true;
}

void ScriptProcessor::Log(const char* text) noexcept
{
    logger.logMessage(text);
}

// The second value tells a key set to colour 0 from a key that has no colour set.
std::pair<std::int32_t, std::int32_t> ScriptProcessor::GetKeyColour(int key) const noexcept
{
    const auto colour = keyColours.Get(key);
    return { static_cast<std::int32_t>(colour.argb), colour.set ? 1 : 0 };
}

} // namespace qel
