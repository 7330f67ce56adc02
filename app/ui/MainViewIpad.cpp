#include "app/ui/MainViewIpad.h"

namespace qel
{

MainViewIpad::MainViewIpad(EngineProxy& engineProxy) : MainView(engineProxy)
{
    keyboardDock->addMouseListener(this, false);
    // The keyboard panel below the script area, in the standalone and in the plug-in alike.
    keyboardPanel = MainViewSlots::MakeKeyboardPanel(proxy);
    addAndMakeVisible(keyboardPanel.component.get());
}

void MainViewIpad::resized()
{
    // The editor gives the view at least 1,024 x 768 points: the header's meter and volume keep
    // to its right end, the script area and its picture take its whole width, the keyboard panel
    // everything below them.
    const int w = getWidth();
    const int h = getHeight();
    background->setBounds(0, 0, w, scriptAreaHeight);
    header->setBounds(0, 0, w, 40);
    LayOutVolume({ w - 235, 9, 239, 22 }, { w - 213, 10, 196, 20 });
    loaderView->setBounds(0, 0, w, scriptAreaHeight);
    scriptDisplay->setBounds(0, 0, w, scriptAreaHeight);
    preferencesButton->setBounds(0, 2, 109, 36);
    presetBar->setBounds(125, 0, w, 40);
    keyboardDock->setBounds(0, 0, 0, 0);
    keyboardToggle->setBounds(0, 0, 0, 0);
    if (keyboardPanel.component != nullptr && keyboardPanel.component->getParentComponent() == this)
        keyboardPanel.component->setBounds(0, scriptAreaHeight, w, std::max(0, h - scriptAreaHeight));
    cpuDisplay->setBounds(0, 0, w, 1);
    ReportDevice();
}

} // namespace qel
