#pragma once

#include "app/ui/MainView.h"

namespace qel
{

/** The main view's iPad layout: the script area on top and the keyboard panel below it, at
    any size from 1,024 x 768 points up. Message thread. */
class MainViewIpad final : public MainView
{
public:
    static constexpr int scriptAreaHeight = 335;

    explicit MainViewIpad(EngineProxy& proxy);
    void resized() override;
};

} // namespace qel
