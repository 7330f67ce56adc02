#pragma once

#include "app/OptionValues.h"
#include "app/ui/KeyboardView.h"

namespace qel
{

/** The keyboard views' zoom and scroll position kept in the app's settings (written with
    notification, saved at once). Without settings (a plugin that is not the piano's) the views
    start at zoom 1 and position 0 and keep nothing. Message thread. */
class OptionKeyboardSettings final : public KeyboardViewSettings
{
public:
    explicit OptionKeyboardSettings(OptionValues* values) noexcept : values(values) {}

    [[nodiscard]] double GetValue(int id) const override
    {
        if (values != nullptr)
            return values->getDoubleValueFor(id);
        return id == OptionValues::Keyboard1Zoom || id == OptionValues::Keyboard2Zoom ? 1.0 : 0.0;
    }

    void SetValue(int id, double value) override
    {
        if (values != nullptr)
            values->setValueFor(id, value, true);
    }

private:
    OptionValues* values;
};

} // namespace qel
