#pragma once

#include "script/ScriptCommandHooks.h"

namespace qel
{

/** The file dialog behind the scripts' _browseForFile: the toolkit's own chooser, launched
    asynchronously on the message thread, so the command thread never waits on the user. Without
    a running message loop (shut-down, a headless host) the browse ends dismissed at once. */
class ScriptFileDialog final : public ScriptFileChooser
{
public:
    void Browse(Mode mode, const String& title, const Path& initial, const String& patterns,
                std::function<void(const String& chosen)> done) override;
};

} // namespace qel
