#pragma once

#include <cstdint>

#include "foundation/String.h"
#include "foundation/Trackable.h"
#include "plugin/framework/ParameterPath.h"
#include "plugin/framework/Plugin.h"

namespace qel
{

class Element;
class EngineProxy;
template <typename T>
class ParameterDescription;

/** One host-visible parameter slot. A plugin has a fixed, ordered list of them; a slot's position
    is its host parameter index. Each can be bound to one engine parameter, addressed by path, so
    that the host reads and writes that parameter through the slot.

    States: unbound (kind 5, the default name, no path); bound (a path is held) but not
    resolved; bound and resolved (the bind hook found the element and its parameter). Value
    operations on a slot that is not resolved work on a stored value; on a resolved slot they read
    the element's current value and write it deferred, so a host write reaches the engine at the
    element's next block.

    The bind hook resolves the path on the engine the proxy points at and follows the element:
    when the element is destroyed the slot falls back to bound but not resolved, keeping its path.

    Thread safety: message thread (editor panel, host parameter calls) or the thread that loads or
    saves the engine's XML. Writes reach the audio thread only through deferred parameter sets.
*/
class ExportedPluginParameter : public Trackable
{
public:
    /** An unbound slot at index with its default name. The proxy may be null until the plugin
        has an engine. */
    ExportedPluginParameter(EngineProxy* proxy, std::uint32_t slotIndex, const String& defaultName);
    ~ExportedPluginParameter() override;

    ExportedPluginParameter(const ExportedPluginParameter&) = delete;
    ExportedPluginParameter& operator=(const ExportedPluginParameter&) = delete;

    void SetEngineProxy(EngineProxy* proxy) noexcept { engineProxy = proxy; }
    [[nodiscard]] EngineProxy* GetEngineProxy() const noexcept { return engineProxy; }

    //==============================================================================================
    // Binding.

    /** Takes the display name, forgets any resolution and binds the path. */
    void BindParameter(const ParameterPath& path, const String& displayName);

    /** Stores the path and runs the bind hook with it. */
    void InternalBindParameter(const ParameterPath& path);

    /** Remembers the path as the last one, runs the unbind hook, returns to the unbound state and
        emits the plugin's ExportedParameterChangedSignal with the slot index. */
    void UnBindParameter();

    /** Runs the bind hook again on the bound path, for an engine that replaced the previous one. */
    void Rebind();

    [[nodiscard]] bool IsBound() const noexcept { return ! boundPath.IsEmpty(); }
    [[nodiscard]] bool IsResolved() const noexcept { return resolved; }

    [[nodiscard]] const ParameterPath& GetBoundPath() const noexcept { return boundPath; }
    [[nodiscard]] const ParameterPath& GetLastBoundPath() const noexcept { return lastBoundPath; }
    [[nodiscard]] std::uint32_t GetSlotIndex() const noexcept { return slotIndex; }
    [[nodiscard]] int GetKind() const noexcept { return kind; }
    [[nodiscard]] std::uint32_t GetParameterId() const noexcept { return parameterId; }
    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName; }
    [[nodiscard]] const String& GetDefaultName() const noexcept { return defaultName; }
    [[nodiscard]] Element* GetElement() const noexcept { return element; }

    /** Set while a host write is being applied, so a listener can tell it from other changes. */
    [[nodiscard]] bool IsHostWriting() const noexcept { return hostWrite; }

    //==============================================================================================
    // Values.

    /** Resolved: the display name, or the parameter's label when that is empty; otherwise the
        default name. */
    [[nodiscard]] String GetName() const;

    /** The current value as the description writes it; unresolved: the stored value with two
        decimals. */
    [[nodiscard]] String ToString() const;

    /** The natural value: the parameter's (as float; bools 1 or 0) or the stored one. */
    [[nodiscard]] float GetParameter() const;
    /** Writes a natural value (ints truncated, bools above 0.5) when it differs from the current. */
    void SetParameter(float value);

    [[nodiscard]] float GetNormalizedParameter() const;
    void SetNormalizedParameter(float value);

    [[nodiscard]] float ParameterNormalizedToNatural(float value) const;
    [[nodiscard]] float ParameterNaturalToNormalized(float value) const;

    /** The description's text of a value in range; the empty String outside it or unresolved. */
    [[nodiscard]] String GetParameterValueToText(float value) const;

    /** The value the description reads from the text, starting from 0; 0 unresolved. */
    [[nodiscard]] float GetParameterValueFromText(const String& text) const;

    /** Appends the parameter's kind, range, default and value texts; see Plugin::ParamInfo. */
    void GetParameterInfo(Plugin::ParamInfo& info) const;

protected:
    /** The bind hook: resolves the path on the proxy's engine; on success stores the element,
        the parameter's kind, id and description and marks the slot resolved. */
    virtual void OnBind(const ParameterPath& path);

    /** The unbind hook: stops following the element. */
    virtual void OnUnbind();

private:
    struct HostWriteScope;

    void Unresolve() noexcept;
    void OnElementDestroyed(Element* destroyed);
    template <typename T>
    void WriteIfDifferent(T value);

    [[nodiscard]] const ParameterDescription<float>* FloatDescription() const noexcept;
    [[nodiscard]] const ParameterDescription<int>* IntDescription() const noexcept;
    [[nodiscard]] const ParameterDescription<bool>* BoolDescription() const noexcept;

    EngineProxy* engineProxy;
    Element* element = nullptr; // not owned; followed through its destroyed signal
    int kind = 5;
    std::uint32_t parameterId = 0;
    String displayName;
    String defaultName;
    std::uint32_t slotIndex;
    bool hostWrite = false;
    float storedValue = 0.0f;
    const void* description = nullptr; // the registry's typed description for kind; process lifetime
    bool resolved = false;
    ParameterPath boundPath;
    ParameterPath lastBoundPath;
};

} // namespace qel
