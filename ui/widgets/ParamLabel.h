#pragma once

#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/views/ElementView.h"

namespace qel
{

class ParamValueFormatter;

/** A label showing one parameter's value as text. When its owner makes it editable, typed text
    is parsed with the parameter's description and written with deferral on; text that does not
    parse, or lies outside a range-limited parameter's range, is replaced by the current value.
    Texts are set without change notification. Message thread. */
class ParamLabel : public juce::Label, public SimpleElementParameterView
{
public:
    explicit ParamLabel(EngineProxy* proxy);
    ParamLabel(EngineProxy* proxy, const String& path, unsigned parameterIndex);
    ~ParamLabel() override;

    /** Takes ownership (null returns to the description's texts); re-shows the value. */
    void setValueFormatter(ParamValueFormatter* formatter);
    [[nodiscard]] ParamValueFormatter* getValueFormatter() const noexcept { return formatter.get(); }

    /** Shown while no element is bound. */
    void setTextWhenUnbound(const juce::String& text);

    /** Also listens to the element's "SyncToHost" switch for tempo-syncable float parameters, so
        that a flip shows the value at once in its other form (time or rate, or note value). */
    void SetParameter(const String& newPath, unsigned newIndex) override;

protected:
    void textWasEdited() override;
    void ElementChanged(const ElementChange& change) override;
    void FloatParameterChanged(const ParameterChange<float>& change) override;
    void IntParameterChanged(const ParameterChange<int>& change) override;
    void BoolParameterChanged(const ParameterChange<bool>& change) override;
    void StringParameterChanged(const ParameterChange<String>& change) override;

private:
    void Show(const String& text);

    std::unique_ptr<ParamValueFormatter> formatter;
    juce::String textWhenUnbound;
    float lastFloatValue = 0.0f;
    std::optional<bool> syncState; // the element's "SyncToHost" as last seen
};

} // namespace qel
