#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class EngineProxy;

/** The About screen pushed on the editor's view stack: the about picture, the product's name above
    its rule, the version and build number, and the credit of the piano samples. Any press closes
    it. Message thread. */
class AboutView final : public juce::Component
{
public:
    static constexpr const char* productName = "Kestrova Zell Zezud";
    static constexpr const char* sampleCredit = "Salamander Grand Piano V3 by Alexander Holm, CC BY 3.0";

    explicit AboutView(EngineProxy& proxy);

    /** "Version " + the app's version + " (" + its build number + ")": "Version 1.0.0 (1)". */
    [[nodiscard]] static juce::String VersionText();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent&) override;

private:
    EngineProxy& proxy;
    juce::ImageComponent image;
};

} // namespace qel
