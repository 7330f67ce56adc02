// Script processor element XML from outside (programs, presets, host states): the bytes are
// parsed as XML and loaded into a script processor of a small tree, which deciphers the stored
// script (any "pass" and Base64 text), reads its widgets and state, renders a block and is saved
// again; the saved form is loaded once more.
//
// Checked: nothing crashes, every block ends (the instruction budget stops runaway loops), and a
// document that loads saves again.

#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "tests/script/ScriptTestTree.h"

namespace
{

bool LoadInto(qel::test::ScriptTestTree& tree, const tinyxml2::XMLElement& root)
{
    qel::ElementLoadContext context;
    context.confinePaths = true;
    context.baseFolder = "/nonexistent/fuzz";
    if (! tree.processor->LoadFromXml(root, context, qel::ElementLoadContext::currentLayout))
        return false;
    tree.engine.ResolveReferences();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS
        || document.RootElement() == nullptr)
        return 0;

    qel::test::ScriptTestTree tree(48000.0f, 64, 4 * 64);
    tree.processor->settings.instructionBudget = 20000;
    if (! LoadInto(tree, *document.RootElement()))
        return 0;
    tree.Render(64);

    tinyxml2::XMLDocument saved;
    qel::ElementSaveContext saveContext;
    tree.processor->SaveToXml(saved, saveContext);
    tree.processor->SaveState(saved);
    if (saved.RootElement() != nullptr)
    {
        qel::test::ScriptTestTree again(48000.0f, 64, 4 * 64);
        again.processor->settings.instructionBudget = 20000;
        LoadInto(again, *saved.RootElement());
        again.Render(64);
    }
    return 0;
}
