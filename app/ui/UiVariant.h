#pragma once

namespace qel
{

/** Which deliverable's form of the app's views this process shows. The standalone and the
    plug-in are built from the same view sources; the plug-in's start-up switches the whole
    process to the extension form before any view exists (its fixed editor sizes per device, the
    "_AU" picture folders, the reduced menu and options panel, no host transport bar).

    DrawingUtilities takes the form when it is created and the views ask it from there, so a
    switch reaches the views only through DrawingUtilities::Reset (start-up and tests).

    Thread safety: any thread. */
class UiVariant
{
public:
    enum class Form
    {
        standalone,
        extension,
    };

    static void Set(Form form) noexcept;
    [[nodiscard]] static Form Get() noexcept;

    UiVariant() = delete;
};

} // namespace qel
