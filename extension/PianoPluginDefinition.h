#pragma once

#include "app/MyPluginPluginDefinition.h"
#include "plugin/framework/PluginDefinition.h"

namespace qel
{

/** The piano's product definition as the plug-in shows it to hosts: its name (the processor's and
    its only program's), MIDI in, the editor's first size 1,024 x 768. Immutable; any thread. */
class PianoPluginDefinition final : public PluginDefinition
{
public:
    static constexpr const char* productName = "Kestrova Zell Zezud";

    [[nodiscard]] const char* GetManufacturerDomain() const override { return "com.kestrova"; }
    [[nodiscard]] const char* GetProductIdentifier() const override { return "KestrovaZell"; }
    [[nodiscard]] const char* GetProductName() const override { return productName; }
    [[nodiscard]] bool AcceptsMidi() const override { return true; }
    [[nodiscard]] int GetEditorWidth() const override { return 1024; }
    [[nodiscard]] int GetEditorHeight() const override { return 768; }
    [[nodiscard]] int GetMinimumEditorWidth() const override { return MyPluginPluginDefinition::minimumEditorWidth; }
    [[nodiscard]] int GetMinimumEditorHeight() const override { return MyPluginPluginDefinition::minimumEditorHeight; }
    [[nodiscard]] bool IsResizable() const override { return true; }
};

} // namespace qel
