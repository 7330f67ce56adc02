/*
 * Hosts the envelope canvas in a viewport, listens to the mouse events of the canvas and its
 * children, and paints a status text over them. Create turns an element into the path the canvas
 * binds to. The canvas calls back through ShowStatus during edits, and a resize of the view refits
 * the canvas.
 */
#include "ui/widgets/MultiEnvelopeView.h"

#include "engine/element/Element.h"
#include "ui/widgets/MultiEnvelopeViewContent.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{

MultiEnvelopeView::MultiEnvelopeView(EngineProxy& proxy, const String& elementPath)
    : juce::Component("MultiEnvelopeView"), engineProxy(proxy), path(elementPath)
{
    addAndMakeVisible(viewport);
    content = new MultiEnvelopeViewContent(this, engineProxy, path);
    viewport.setViewedComponent(content, true);
    content->addMouseListener(this, true);
}

MultiEnvelopeView::~MultiEnvelopeView()
{
    content->removeMouseListener(this);
    // Deletes the canvas here, while the members it can reach through its owner pointer still
    // exist.
    viewport.setViewedComponent(nullptr, true);
}

std::unique_ptr<MultiEnvelopeView> MultiEnvelopeView::Create(Element& element, EngineProxy& engineProxy)
{
    // The engine proxy resolves paths from the root, whatever the root is called.
    juce::StringArray names;
    // The root's own name is left out: Env below Part below the root gives /Part/Env.
    for (const Element* e = &element; e->GetParent() != nullptr; e = e->GetParent())
        names.insert(0, e->GetName().ToJuce());
    const String path = names.isEmpty() ? element.GetPath() : String("/" + names.joinIntoString("/"));
    auto view = std::make_unique<MultiEnvelopeView>(engineProxy, path);
    view->setSize(defaultWidth, defaultHeight);
    return view;
}

void MultiEnvelopeView::ShowStatus(const String& text, bool visible)
{
    if (visible)
    {
        // The argument can be statusText itself, as returned by GetStatusText.
        if (&text != &statusText)
            statusText = text;
        statusVisible = true;
    }
    else
    {
        statusVisible = false;
    }
    repaint();
}

void MultiEnvelopeView::paint(juce::Graphics& g)
{
    g.fillAll(findColour(backgroundColourId));
    g.setColour(juce::Colours::black);
    g.drawRect(0, 0, getWidth(), getHeight(), 1);
}

void MultiEnvelopeView::paintOverChildren(juce::Graphics& g)
{
    if (! statusVisible)
        return;
    juce::Font font(14.0f);
    if (auto* lf = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        font = lf->getDefaultFont();
    g.setFont(font);
    const juce::String text = statusText.ToJuce();
    const float w = font.getStringWidthFloat(text);
    g.setColour(juce::Colours::black);
    // The box starts 2 pixels before the text, which is drawn at 4, 4.
    g.fillRect(2.0f, 2.0f, w + 4.0f, font.getHeight() + 4.0f);
    g.setColour(juce::Colours::white);
    g.drawText(text, 4, 4, getWidth() - 4, getHeight() - 4, juce::Justification::topLeft, false);
}

void MultiEnvelopeView::resized()
{
    if (content == nullptr)
        return;
    viewport.setBounds(0, 0, getWidth(), getHeight());
    // This drops the current zoom, since FitToSize computes a new scale.
    content->FitToSize(getWidth(), getHeight());
}

} // namespace qel
