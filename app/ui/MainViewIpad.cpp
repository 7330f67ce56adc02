#include "app/ui/MainViewIpad.h"

namespace qel
{

MainViewIpad::MainViewIpad(EngineProxy& engineProxy) : MainView(engineProxy)
{
    keyboardDock->addMouseListener(this, false);
    if (! IsExtension())
    {
        keyboardPanel = MainViewSlots::MakeKeyboardPanel(proxy);
        addAndMakeVisible(keyboardPanel.component.get());
    }
}

void MainViewIpad::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (! IsExtension())
    {
        background->setBounds(0, 0, w, 335);
        header->setBounds(0, 0, 1024, 40);
        levelMeter->setBounds(811, 10, 196, 20);
        volumeSlider->setBounds(789, 9, 239, 22);
        loaderView->setBounds(0, 0, 1024, 335);
        scriptDisplay->setBounds(0, 0, 1024, 335);
        preferencesButton->setBounds(0, 2, 109, 36);
        presetBar->setBounds(125, 0, w, 40);
        if (keyboardPanel.component != nullptr && keyboardPanel.component->getParentComponent() == this)
            keyboardPanel.component->setBounds(0, 335, w, h - 335);
    }
    else
    {
        background->setBounds(0, 0, w, h);
        if (w == 1 && h == 1)
            return;
        // The host's window, of any size: the meter and volume keep to the right end, the
        // keyboard dock and its toggle to the bottom (as at 1,024 x 768, the first size).
        header->setBounds(0, 0, w, 40);
        levelMeter->setBounds(w - 213, 10, 196, 20);
        volumeSlider->setBounds(w - 235, 9, 239, 22);
        scriptDisplay->setBounds(0, 0, w, h);
        loaderView->setBounds(0, 0, w, h);
        keyboardDock->setBounds(0, h - 80, w, 80);
        keyboardDock->setAlpha(1.0f);
        keyboardToggle->setBounds((w - 88) / 2, h - 132, 88, 52);
        preferencesButton->setBounds(0, 2, 109, 36);
        presetBar->setBounds(125, 0, w, 40);
    }
    cpuDisplay->setBounds(0, 0, w, 1);
    ReportDevice();
}

} // namespace qel
