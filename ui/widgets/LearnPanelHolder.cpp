/*
 * Shows a parameter's learn panel modally and answers from the parameter registry whether a
 * parameter can be learned and how its widget writes. Open creates the panel and enters the modal
 * state; when that state ends, the callback leads to Close, which destroys the panel. The static
 * queries all go through FindDescription and use no state of the holder.
 */
#include "ui/widgets/LearnPanelHolder.h"

#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "ui/views/ElementView.h"
#include "ui/widgets/SimpleEditionSettingsPanel.h"

namespace qel
{

namespace learn_panel_holder
{
// Deletes the panel when its modal state ends, if its widget still exists.
class Callback : public juce::ModalComponentManager::Callback
{
public:
    Callback(juce::Component& owner, LearnPanelHolder& h) : widget(&owner), holder(&h) {}
    void modalStateFinished(int) override
    {
        if (widget != nullptr)
            holder->Close();
    }

private:
    juce::Component::SafePointer<juce::Component> widget;
    LearnPanelHolder* holder; // a member of the widget: alive while the widget is
};
} // namespace learn_panel_holder

// Defined here because destroying the panel needs its complete type, which the header only
// forward-declares.
LearnPanelHolder::~LearnPanelHolder() = default;

void LearnPanelHolder::Open(juce::Component& owner, EngineProxy& proxy, const String& path, unsigned parameterId,
                            bool modulation)
{
    if (panel != nullptr)
        return;
    panel = std::make_unique<SimpleEditionSettingsPanel>(proxy, path, parameterId, modulation, ! modulation, true);
    juce::Component* top = owner.getTopLevelComponent();
    // The parent does not take ownership; the unique_ptr keeps it. Sitting in the top-level
    // component, the panel is not clipped to the widget.
    top->addAndMakeVisible(*panel);
    panel->setAlwaysOnTop(true);
    panel->centreWithSize(panel->getWidth(), panel->getHeight());
    // The modal manager owns and deletes the callback. The last argument must stay false: with
    // true the manager would delete the panel as well, which the unique_ptr already does.
    panel->enterModalState(true, new learn_panel_holder::Callback(owner, *this), false);
    panel->toFront(false);
}

void LearnPanelHolder::Close()
{
    panel.reset();
}

const ParameterDescriptionBase* LearnPanelHolder::FindDescription(int kind, unsigned parameterId)
{
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    switch (kind)
    {
        case SimpleElementParameterView::kindFloat: return registry.FindFloat(parameterId);
        case SimpleElementParameterView::kindInt: return registry.FindInt(parameterId);
        case SimpleElementParameterView::kindBool: return registry.FindBool(parameterId);
        default: return nullptr;
    }
}

bool LearnPanelHolder::IsLearnable(int kind, unsigned parameterId)
{
    const ParameterDescriptionBase* d = FindDescription(kind, parameterId);
    // A parameter without a description is not learnable.
    return d != nullptr && d->HasFlag(ParameterFlags::Modulatable);
}

bool LearnPanelHolder::WritesDeferred(int kind, unsigned parameterId)
{
    const ParameterDescriptionBase* d = FindDescription(kind, parameterId);
    // Here a missing description gives true, so unknown kinds and ids are written deferred.
    return d == nullptr || ! d->HasFlag(ParameterFlags::Immediate);
}

} // namespace qel
