#pragma once

#include "ui/views/ElementView.h"
#include "ui/widgets/Button.h"

namespace qel::ScriptUI
{

/** A toggle bound to a Boolean parameter: it shows the parameter's value, and a click writes the
    toggled value to the parameter (deferred). Message thread. */
class ParamOnOffButton : public qel::Button, public SimpleElementParameterView
{
public:
    ParamOnOffButton(EngineProxy& proxy, const String& path, unsigned parameterId);
    ~ParamOnOffButton() override;

protected:
    void clicked() override;
    void ElementChanged(const ElementChange& change) override;
    void BoolParameterChanged(const ParameterChange<bool>& change) override;
};

} // namespace qel::ScriptUI
