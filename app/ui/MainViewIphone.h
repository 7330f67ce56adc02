#pragma once

#include "app/ui/MainView.h"

namespace qel
{

/** The main view's iPhone layouts, one per screen class; the keyboard panel opens from the dock
    or the toggle button. Message thread. */
class MainViewIphone final : public MainView
{
public:
    explicit MainViewIphone(EngineProxy& proxy);
    void resized() override;
};

} // namespace qel
