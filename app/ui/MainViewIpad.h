#pragma once

#include "app/ui/MainView.h"

namespace qel
{

/** The main view's iPad layout: a 1024-point wide screen with the script area on top and, in
    the standalone, the keyboard panel below it. Message thread. */
class MainViewIpad final : public MainView
{
public:
    explicit MainViewIpad(EngineProxy& proxy);
    void resized() override;
};

} // namespace qel
