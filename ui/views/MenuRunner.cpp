/*
 * RunMenu hands each menu to the installed runner, or to the toolkit's modal loop when that runner
 * is empty.
 */
#include "ui/views/MenuRunner.h"

namespace qel
{

namespace menu_runner
{
MenuRunner& Installed()
{
    static MenuRunner runner;
    return runner;
}
} // namespace menu_runner

int RunMenu(const juce::PopupMenu& menu, juce::Component& target, int minimumWidth)
{
    if (const MenuRunner& runner = menu_runner::Installed())
        return runner(menu, target, minimumWidth);
#if JUCE_MODAL_LOOPS_PERMITTED
    juce::PopupMenu shown(menu);
    return shown.showAt(&target, 0, minimumWidth, 0, 16);
#else
    // Without modal loops the menu counts as dismissed.
    return 0;
#endif
}

MenuRunner SetMenuRunner(MenuRunner runner)
{
    return std::exchange(menu_runner::Installed(), std::move(runner));
}

} // namespace qel
