#pragma once

#include <cstddef>
#include <memory>

#include "foundation/String.h"

namespace tinyxml2
{
class XMLElement;
} // namespace tinyxml2

namespace qel
{

class LuaManager;
class ScriptProcessor;

/** The value a parameter widget holds, and so the kind of the script parameter made for it. */
enum class ScriptWidgetValueKind
{
    Bool,
    Int,
    Float,
};

/** What a parameter widget declares: the script parameter of its name. */
struct ScriptWidgetParameter
{
    String name;
    ScriptWidgetValueKind kind = ScriptWidgetValueKind::Float;
    double defaultValue = 0.0;
    double minimum = 0.0;
    double maximum = 1.0;
};

/** The widget model of one script: what its main chunk declared through the widget factories.

    Parameter widgets are numbered from 0 in the order their parameters were created; that number
    is also the position of the parameter's id in the processor's script parameter ids. Each
    holds its current value and a change notification that runs the script's callback of the
    widget. Persistent widgets keep their values in the processor's "ScriptData" element.

    Threading: built on the loading thread with the Lua state; values and callbacks on the audio
    thread inside the processor's block (other threads go through the deferred parameter path);
    Save/Load on the thread saving or loading the element, under the element's lock.
*/
class ScriptWidgetManager
{
public:
    virtual ~ScriptWidgetManager() = default;

    /** Delivers the widget changes other threads queued since the last call to the widgets'
        callbacks. Audio thread, inside the block; may throw lua::Error. */
    virtual void ProcessPendingChanges() {}

    [[nodiscard]] virtual std::size_t GetNumParameterWidgets() const noexcept = 0;
    [[nodiscard]] virtual const ScriptWidgetParameter* GetParameterWidget(std::size_t index) const noexcept = 0;

    /** The value of parameter widget index (0 for an unknown index). Any thread; no allocation. */
    [[nodiscard]] virtual double GetValue(std::size_t index) const noexcept = 0;

    /** Replaces the value when it differs and runs the widget's change notification. Audio thread
        inside the block (or loading thread while the widgets are read); may throw lua::Error. */
    virtual void SetValue(std::size_t index, double value) = 0;

    /** Writes every persistent widget's value into xml ("ScriptData"). */
    virtual void SaveWidgets(tinyxml2::XMLElement& xml) = 0;

    /** Reads the persistent widgets' values back (may run the widgets' callbacks). May throw
        lua::Error. */
    virtual void LoadWidgets(const tinyxml2::XMLElement& xml) = 0;

    /** Whether the script asked for its panel in the performance view (makePerformanceView). */
    [[nodiscard]] virtual bool HasPerformanceView() const noexcept = 0;
};

/** Registers a script UI into a fresh Lua state: the widget constructors the factories call
    (_PushButton, _OnOffButton, _FloatKnob, ...), the main panel "__mainPanel" and
    "__WidgetManager", all bound to the returned widget manager. The app's script UI implements
    it; without one, scripts get the headless model (HeadlessScriptUI). Loading thread; may throw
    lua::Error. */
class ScriptUIBinding
{
public:
    virtual ~ScriptUIBinding() = default;
    virtual std::unique_ptr<ScriptWidgetManager> Bind(ScriptProcessor& processor, LuaManager& manager) = 0;
};

} // namespace qel
