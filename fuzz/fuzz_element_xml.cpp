// Element XML comes from presets, programs, host state and script state. The first input byte
// chooses the layout (odd: the legacy layout of older documents); the rest is the XML text, whose
// root element is loaded into a node with a parameter of every kind, routes, mappers, properties,
// modulation sources and event processors (the element types of the element tests).
//
// Checked: nothing crashes, and a loaded tree saves to XML that loads back and saves again to the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/RenderContext.h"
#include "foundation/OutsideXml.h"
#include "tests/element/XmlTestElements.cpp" // the test element types, built into this target

namespace
{
std::string Save(qel::Element& element)
{
    tinyxml2::XMLDocument document;
    qel::ElementSaveContext context;
    element.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

bool Load(qel::Element& element, const char* text, std::size_t size, int version)
{
    // Read as the loaders read text from outside, within its bounds.
    tinyxml2::XMLDocument document;
    if (! qel::ParseOutsideXml(document, text, size).Parsed() || document.RootElement() == nullptr)
        return false;

    qel::ElementLoadContext context;
    return element.LoadAndResolve(*document.RootElement(), context, version);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    static const qel::test::XmlTestTypes types;
    const int version = (data[0] & 1) != 0 ? qel::ElementLoadContext::legacyLayout
                                           : qel::ElementLoadContext::currentLayout;
    const auto* text = reinterpret_cast<const char*>(data + 1);

    qel::test::XmlNode node("Fuzz");
    if (! Load(node, text, size - 1, version))
        return 0;

    // One block of parameter updates over whatever was loaded.
    static qel::RenderContext context;
    node.Prepare(64, 48000.0f);
    node.BeginRender(context, 64, node.Shared());
    for (std::uint32_t k = 0; k < 2; ++k)
        node.UpdateControlSignals(context, node.Shared(), k, 64);
    context.BeginBlock(64);

    const std::string saved = Save(node);
    qel::test::XmlNode reloaded("Again");
    if (! Load(reloaded, saved.data(), saved.size(), qel::ElementLoadContext::currentLayout))
    {
        std::fprintf(stderr, "saved, does not load back:\n%s\n", saved.c_str());
        std::abort();
    }
    if (const std::string again = Save(reloaded); again != saved)
    {
        std::fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", saved.c_str(), again.c_str());
        std::abort();
    }
    return 0;
}
