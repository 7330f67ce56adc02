#pragma once

#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"
#include "ui/widgets/Button.h"

namespace qel
{

/** The app's text button: one of a few fixed styles (5, 6, 9, 11, 12), text drawn upper case
    over a background that is rendered once per size, style, state and colours into a
    process-wide cache and copied from there.

    Owners may replace mColours after construction; before changing the background colours
    ([2], [3]) they call EvictBackground so no stale picture stays under the old key.

    Thread safety: message thread only (the cache is not locked).
*/
template <class Base>
class DrawnButton_ : public Base
{
public:
    DrawnButton_(const juce::String& text, int style);

    /** Sets the style's colours and font; evicts the cached background first. */
    void applyStyle();
    /** Removes the cached background under this button's current key. */
    void EvictBackground();
    /** The cache key: "height:width:style:toggle:pressed:on-colour:off-colour". */
    [[nodiscard]] String CacheKey() const;

    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;
    void resized() override {}

    int mStyle;
    bool mUpperCase = true;
    /** [0] text on, [1] text off, [2] background on, [3] background off. */
    std::array<juce::Colour, 4> mColours {};
    juce::Font mFont;

private:
    void DrawBackground(juce::Graphics& g, bool on, int w, int h) const;
};

using DrawnButton = DrawnButton_<Button>;

/** The shared background pictures of drawn buttons. Message thread. */
struct DrawnButtonCache
{
    [[nodiscard]] static std::size_t Size();
    [[nodiscard]] static bool Contains(const String& key);
    static void Clear();
};

/** Gives a drawn button its drawables: black of the normal one becomes mColours[1], of the down
    one (a copy of the normal one when downPath is empty) mColours[0]; centred, only reduced. */
void setButtonDrawables(DrawnButton& button, const String& normalPath, const String& downPath);
void setButtonDrawable(DrawnButton& button, const String& path);

} // namespace qel
