#pragma once

#include <utility>
#include <vector>

#include "plugin/framework/EngineProxy.h"

namespace qel
{

class Element;

/** Base of every object that shows an element: registers element paths with the engine proxy
    and is told, through ElementChanged, which element is bound to each path. Holds no component
    state; widgets combine it with their juce::Component class.

    Thread safety: message thread only. The engine proxy must outlive its views.
*/
class ElementView
{
public:
    struct ElementChange
    {
        const String& path;
        Element* element; ///< null when the path was unbound
    };

    explicit ElementView(EngineProxy* proxy) noexcept : engineProxy(proxy) {}
    virtual ~ElementView();

    ElementView(const ElementView&) = delete;
    ElementView& operator=(const ElementView&) = delete;

    /** When the path is bound already, ElementChanged runs before this returns. */
    void AddPathListener(const String& path);
    void RemoveAllPathListeners();

    [[nodiscard]] EngineProxy* GetEngineProxy() const noexcept { return engineProxy; }

protected:
    virtual void ElementChanged(const ElementChange& change) { (void) change; }

    void RemovePathRegistration(const String& path);
    [[nodiscard]] EngineProxy::BoundCallback GetBoundCallback() noexcept
    {
        return EngineProxy::BoundCallback::Of<&ElementView::OnBound>(this);
    }

    EngineProxy* const engineProxy;

private:
    void OnBound(const String& path, Element* element);

    std::vector<String> registeredPaths;
};

/** Adds (path, parameter index) registrations and typed parameter-change operations. */
class ElementParameterView : public ElementView
{
public:
    template <typename T>
    struct ParameterChange
    {
        const String& path;
        unsigned id; ///< as the bound element resolved it
        T value;
        unsigned mixed; ///< 1 when the elements of an element proxy disagree
    };

    using ElementView::ElementView;
    ~ElementParameterView() override;

    void AddParameterListener(const String& path, unsigned parameterIndex);
    void RemoveParameterListener(const String& path, unsigned parameterIndex);
    void RemoveAllParameterListeners();

    /** Reads the value of id from the element and calls the typed operation of its kind. */
    virtual void ParameterChanged(const String& path, const Element& element, unsigned id);

protected:
    virtual void FloatParameterChanged(const ParameterChange<float>&) {}
    virtual void IntParameterChanged(const ParameterChange<int>&) {}
    virtual void BoolParameterChanged(const ParameterChange<bool>&) {}
    virtual void StringParameterChanged(const ParameterChange<String>&) {}

private:
    [[nodiscard]] EngineProxy::ParameterCallback GetParameterCallback() noexcept
    {
        return EngineProxy::ParameterCallback::Of<&ElementParameterView::ParameterChanged>(this);
    }

    std::vector<std::pair<String, unsigned>> registeredParameters;
};

/** Exactly one path at a time, with its bound element kept. */
class SimpleElementView : public ElementView
{
public:
    using ElementView::ElementView;

    virtual void SetPath(const String& newPath);
    virtual void ClearPath();

    [[nodiscard]] const String& GetPath() const noexcept { return path; }
    [[nodiscard]] Element* GetElement() const noexcept { return element; }

protected:
    /** Overrides call this first. */
    void ElementChanged(const ElementChange& change) override { element = change.element; }

private:
    String path;
    Element* element = nullptr;
};

/** Exactly one parameter of one path at a time: the base of every parameter widget. */
class SimpleElementParameterView : public ElementParameterView
{
public:
    /** Value kinds as the registry numbers them. */
    static constexpr int kindFloat = 0, kindInt = 1, kindBool = 2, kindString = 3, kindNone = 5;

    using ElementParameterView::ElementParameterView;

    virtual void SetParameter(const String& newPath, unsigned newIndex);

    /** Shows the current value as if it had just changed. Only while bound. */
    void RefreshValue();
    [[nodiscard]] float GetValue() const;
    [[nodiscard]] int GetIntValue() const;

    [[nodiscard]] const String& GetPath() const noexcept { return path; }
    [[nodiscard]] Element* GetElement() const noexcept { return element; }
    [[nodiscard]] unsigned GetParameterId() const noexcept { return parameterId; }
    [[nodiscard]] unsigned GetParameterIndex() const noexcept { return parameterIndex; }
    [[nodiscard]] int GetValueType() const noexcept { return valueType; }

protected:
    /** Overrides call this first. */
    void ElementChanged(const ElementChange& change) override;

private:
    String path;
    unsigned parameterId = 0;
    unsigned parameterIndex = 0;
    int valueType = kindNone;
    Element* element = nullptr;
};

} // namespace qel
