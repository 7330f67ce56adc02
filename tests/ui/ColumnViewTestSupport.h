#pragma once

// Input for the column-view tests that goes the toolkit's whole way: mouse events through the
// window's peer (PeerMouse), keys to the focused component and up its parents, and a menu runner
// that records each menu's texts.

#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/PeerMouse.h"
#include "ui/views/MenuRunner.h"

namespace qel::test
{

/** A key as the toolkit delivers it: to the focused component (fallback when nothing has the
    focus) and on to its parents until one uses it. Returns whether one did. */
inline bool PressKey(juce::Component& fallback, const juce::KeyPress& key)
{
    auto* target = juce::Component::getCurrentlyFocusedComponent();
    if (target == nullptr)
        target = &fallback;
    for (; target != nullptr; target = target->getParentComponent())
        if (target->keyPressed(key))
            return true;
    return false;
}

/** Installs a menu runner that records the texts of each menu ("-" for a separator) and answers
    with the next scripted id (0 when none is left). */
class MenuCapture
{
public:
    explicit MenuCapture(std::vector<int> scripted = {}) : answers(std::move(scripted))
    {
        previous = SetMenuRunner([this](const juce::PopupMenu& menu, juce::Component&, int) {
            std::vector<std::string> texts;
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                texts.push_back(it.getItem().isSeparator ? "-" : it.getItem().text.toStdString());
            menus.push_back(texts);
            if (answers.empty())
                return 0;
            const int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    }
    ~MenuCapture() { SetMenuRunner(std::move(previous)); }

    MenuCapture(const MenuCapture&) = delete;
    MenuCapture& operator=(const MenuCapture&) = delete;

    std::vector<std::vector<std::string>> menus;

private:
    std::vector<int> answers;
    MenuRunner previous;
};

} // namespace qel::test
