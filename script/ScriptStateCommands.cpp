#include "script/ScriptStateCommands.h"

#include <optional>

#include <juce_events/juce_events.h>

#include "foundation/OutsideXml.h"
#include "foundation/XmlDeepClone.h"
#include "script/ScriptCommandHooks.h"
#include "script/ScriptFileAccess.h"
#include "script/ScriptProcessor.h"

namespace qel
{

struct ScriptElementLocksImpl
{
    std::optional<juce::MessageManagerLock> messageLock;
    RecursiveSpinLock* elementLock = nullptr;
};

ScriptElementLocks::ScriptElementLocks(const Element& element) : impl(std::make_unique<ScriptElementLocksImpl>())
{
    const juce::MessageManager* const manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager != nullptr && ! manager->isThisTheMessageThread())
        impl->messageLock.emplace(juce::Thread::getCurrentThread());
    impl->elementLock = &element.GetLock();
    impl->elementLock->Lock();
}

ScriptElementLocks::~ScriptElementLocks()
{
    impl->elementLock->Unlock();
    impl->messageLock.reset();
}

namespace scriptstate
{
std::unique_ptr<tinyxml2::XMLDocument> ParseStateFile(const char* text, std::size_t length)
{
    tinyxml2::XMLDocument parsed(true, tinyxml2::PRESERVE_WHITESPACE);
    if (text == nullptr || ! ParseOutsideXml(parsed, text, length).Parsed())
        return nullptr;
    const tinyxml2::XMLElement* const root = parsed.FirstChildElement(kRoot);
    const tinyxml2::XMLElement* const element = root != nullptr ? root->FirstChildElement(kProcessor) : nullptr;
    if (element == nullptr)
        return nullptr;
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLNode* const copy = XmlDeepClone(element, document.get());
    if (copy == nullptr)
        return nullptr;
    document->InsertEndChild(copy);
    return document;
}

std::string PrintStateDocument(const tinyxml2::XMLDocument& document)
{
    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    const int size = printer.CStrSize(); // counts the terminating NUL
    return std::string(printer.CStr(), size > 0 ? static_cast<std::size_t>(size - 1) : 0);
}
} // namespace scriptstate

//==================================================================================================

AsyncSaveStateCmd::AsyncSaveStateCmd(LuaManager* owner, const char* pathText) noexcept
    : ScriptCommand(owner), path(pathText), processor(WeakProcessorOf(owner))
{
}

void AsyncSaveStateCmd::Execute()
{
    const std::shared_ptr<ScriptProcessor> strong = processor.lock();
    const auto& saveState = ScriptCommandHooks::Get().saveState;
    if (strong == nullptr || ! saveState)
        return;
    // Used as the script gave it (not looked up beside the script), inside the places scripts may write.
    const std::optional<Path> target =
        ScriptFileAccess::Confine(strong.get(), Path(path.CStr()), ScriptFileAccess::Access::write);
    if (! target || target->GetInfo().isDirectory)
        return;

    std::string text;
    {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* const root = document.NewElement(scriptstate::kRoot);
        document.InsertEndChild(root);
        const ScriptElementLocks locks(*strong);
        saveState(*strong, *root);
        text = scriptstate::PrintStateDocument(document);
    }
    SetSuccess(ScriptFileAccess::WriteReplacing(*target, text.data(), text.size()));
}

//==================================================================================================

AsyncLoadStateCmd::AsyncLoadStateCmd(LuaManager* owner, const char* pathText) noexcept
    : ScriptCommand(owner), path(pathText), processor(WeakProcessorOf(owner))
{
}

void AsyncLoadStateCmd::Execute()
{
    const std::shared_ptr<ScriptProcessor> strong = processor.lock();
    const auto& setPendingState = ScriptCommandHooks::Get().setPendingState;
    if (strong == nullptr || ! setPendingState)
        return;
    const std::optional<Path> resolved = ScriptFileAccess::ResolveForReading(*strong, Path(path.CStr()));
    if (! resolved)
        return;
    const std::optional<std::vector<char>> bytes = ScriptFileAccess::ReadAll(*resolved, scriptstate::kMaxFileBytes);
    if (! bytes)
        return;
    std::unique_ptr<tinyxml2::XMLDocument> document = scriptstate::ParseStateFile(bytes->data(), bytes->size());
    if (document == nullptr)
        return;
    const ScriptElementLocks locks(*strong);
    setPendingState(*strong, std::move(document));
    SetSuccess(true);
}

} // namespace qel
