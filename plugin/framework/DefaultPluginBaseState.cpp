#include "plugin/framework/DefaultPluginBase.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/Engine.h"
#include "engine/parameters/ElementFactory.h"
#include "plugin/bus/Bus.h"
#include "plugin/framework/PluginStateChunk.h"
#include "vfs/Path.h"

#include <tinyxml2.h>

#include <exception>
#include <string>

namespace qel
{

namespace
{

constexpr const char* rootName = "QEL4";

} // namespace

void DefaultPluginBase::onGetParams(std::vector<char>& state) const
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement(rootName);
    document.InsertEndChild(root);

    if (engine != nullptr)
    {
        ElementSaveContext context;
        engine->SaveToXml(*root, context);
        engine->ClearModifiedFlag();
    }

    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    const std::string_view text(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));

    state = WriteStateChunk(text);
}

void DefaultPluginBase::onSetParams(const std::vector<char>& state, const String& path)
{
    (void) LoadState(std::span<const char>(state.data(), state.size()), path);
}

DefaultPluginBase::StateLoadResult DefaultPluginBase::LoadState(std::span<const char> state, const String& path)
{
    std::string text;
    if (! HasText(ReadStateChunk(state, text)))
        return StateLoadResult::BadChunk;

    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return StateLoadResult::BadXml;

    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr || std::string_view(root->Name()) != rootName)
        return StateLoadResult::BadXml;

    const tinyxml2::XMLElement* engineXml = root->FirstChildElement();
    if (engineXml == nullptr)
        return StateLoadResult::BadXml;

    // The new engine is built completely before it replaces the working one; whatever goes
    // wrong until then leaves the plugin as it was.
    std::shared_ptr<Engine> loaded;
    bool complete = false;
    try
    {
        loaded = std::dynamic_pointer_cast<Engine>(ElementFactory::Instance().Create(String(engineXml->Name())));
        if (loaded == nullptr)
            return StateLoadResult::NotAnEngine;

        ElementLoadContext context;
        if (! path.IsEmpty())
            context.baseFolder = Path(path).GetParent().GetString();

        complete = loaded->LoadAndResolve(*engineXml, context, ElementLoadContext::currentLayout);
        if (GetSampleRate() > 0 && GetMaximumFramesPerBuffer() > 0)
            PrepareEngine(*loaded);
    }
    catch (const std::exception&)
    {
        return StateLoadResult::Failed;
    }

    // Kept alive until the lock is released, so the old tree is torn down while blocks run again;
    // the old buses outlive the old engine, which still points at them.
    std::vector<std::shared_ptr<Bus>> previousBuses = auxOutputBuses;
    std::shared_ptr<Engine> previous = engine;
    {
        const ScopedSpinLock scope(GetLock());
        SetEngine(loaded);
        onSetAuxChannelConfig(GetAuxBuses());
    }

    StateLoadedSignal.Emit();
    return complete ? StateLoadResult::Loaded : StateLoadResult::LoadedWithErrors;
}

} // namespace qel
