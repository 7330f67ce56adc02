#include "plugin/framework/DefaultPluginBase.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/Engine.h"
#include "engine/parameters/ElementFactory.h"
#include "foundation/OutsideXml.h"
#include "foundation/TraceLog.h"
#include "plugin/bus/Bus.h"
#include "plugin/framework/PluginStateChunk.h"
#include "vfs/Path.h"

#include <tinyxml2.h>

#include <exception>
#include <mutex>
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

    {
        // One saver at a time, and no engine swap meanwhile: the tree is saved as one whole, and
        // the engine (taken under the plugin lock, like the swap) outlives the save.
        const std::lock_guard saving(stateLock);
        std::shared_ptr<Engine> saved;
        {
            const ScopedSpinLock scope(GetLock());
            saved = engine;
        }
        if (saved != nullptr)
        {
            ElementSaveContext context;
            saved->SaveToXml(*root, context);
            saved->ClearModifiedFlag();
        }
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
    if (const OutsideXmlResult parsed = ParseOutsideXml(document, text.data(), text.size()); ! parsed.Parsed())
    {
        if (! parsed.message.empty())
            TraceLog("State not loaded: " + parsed.message);
        return StateLoadResult::BadXml;
    }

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
        context.confinePaths = true; // a host's state is outside data
        if (! path.IsEmpty())
            context.baseFolder = Path(path).GetParent().GetString();

        complete = loaded->LoadAndResolve(*engineXml, context, ElementLoadContext::currentLayout);
        // Nobody listens to the new engine yet, so what it reported (a missing sample) is kept.
        if (const ElementExtras* extras = loaded->FindExtras(); extras != nullptr && ! extras->storedErrors.empty())
            complete = false;
        if (GetSampleRate() > 0 && GetMaximumFramesPerBuffer() > 0)
            PrepareEngine(*loaded);
    }
    catch (const std::exception&)
    {
        return StateLoadResult::Failed;
    }

    {
        // No saver holds the old engine past this block: savers take the state lock too, so the
        // old tree is freed here, after the plugin lock (blocks run again meanwhile) and before
        // its old buses, which it still points at.
        const std::lock_guard swapping(stateLock);
        std::vector<std::shared_ptr<Bus>> previousBuses = auxOutputBuses;
        std::shared_ptr<Engine> previous = engine;
        {
            const ScopedSpinLock scope(GetLock());
            SetEngine(loaded);
            onSetAuxChannelConfig(GetAuxBuses());
        }
        previous.reset();
    }

    StateLoadedSignal.Emit();
    return complete ? StateLoadResult::Loaded : StateLoadResult::LoadedWithErrors;
}

} // namespace qel
