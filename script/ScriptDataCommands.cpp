#include "script/ScriptDataCommands.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <juce_core/juce_core.h>

#include "script/LuaManager.h"
#include "script/ScriptFileAccess.h"
#include "script/ScriptProcessor.h"

namespace qel
{

std::weak_ptr<ScriptProcessor> WeakProcessorOf(LuaManager* manager) noexcept
{
    ScriptProcessor* const processor = manager != nullptr ? manager->GetOwner() : nullptr;
    if (processor == nullptr)
        return {};
    return std::static_pointer_cast<ScriptProcessor>(processor->weak_from_this().lock());
}

//==================================================================================================

AsyncBrowseForFileCmd::AsyncBrowseForFileCmd(LuaManager* owner, ScriptFileChooser::Mode browseMode, const char* titleText,
                                             const char* initialPath, const char* patternText) noexcept
    : ScriptCommand(owner), mode(browseMode), title(titleText), initial(initialPath), patterns(patternText)
{
}

Path AsyncBrowseForFileCmd::ChooseInitial(const char* initialText)
{
    const String text(initialText);
    if (text.IsEmpty() || ! (text.StartsWith("/") || text.StartsWith("~")))
        return {};
    const juce::File file(text.StartsWith("~") ? juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                                         .getFullPathName()
                                                     + text.Mid(1).ToJuce()
                                               : text.ToJuce());
    const juce::String fileName = file.getFileName();
    const bool hasExtension = fileName.lastIndexOfChar('.') > 0;
    if (file.exists() || (hasExtension && file.getParentDirectory().isDirectory()))
        return Path(String(file.getFullPathName()));
    return {};
}

void AsyncBrowseForFileCmd::Execute()
{
    const std::shared_ptr<ScriptFileChooser> chooser = ScriptCommandHooks::Get().fileChooser;
    if (chooser == nullptr)
        return; // dismissed: success false, result ""

    auto answer = std::make_shared<Answer>();
    chooser->Browse(mode, String(title.CStr()), ChooseInitial(initial.CStr()), String(patterns.CStr()),
                    [answer](const String& chosen) {
                        answer->chosen = chosen;
                        answer->done.store(true, std::memory_order_release);
                    });
    while (! answer->done.load(std::memory_order_acquire))
    {
        if (IsCancelRequested() || juce::Thread::currentThreadShouldExit())
        {
            MarkCancelled();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (answer->chosen.IsEmpty())
        return;
    result.Assign(answer->chosen.CStr());
    SetSuccess(true);
}

//==================================================================================================

AsyncDataLoadCmd::AsyncDataLoadCmd(LuaManager* owner, const char* pathText) noexcept
    : ScriptCommand(owner), path(pathText), processor(WeakProcessorOf(owner))
{
}

void AsyncDataLoadCmd::Execute()
{
    const std::shared_ptr<ScriptProcessor> strong = processor.lock();
    if (strong == nullptr)
        return;
    const std::optional<Path> resolved = ScriptFileAccess::ResolveForReading(*strong, Path(path.CStr()));
    if (! resolved)
        return; // refused: success false, data nil
    SetSuccess(true); // also when nothing was read: data stays nil
    const std::optional<std::vector<char>> bytes = ScriptFileAccess::ReadAll(*resolved, kMaxBytes);
    if (! bytes)
        return;
    LuaManager* const owner = GetOwner();
    // The text up to its first NUL.
    const std::size_t length = bytes->empty() ? 0 : ::strnlen(bytes->data(), bytes->size());
    if (owner == nullptr || ! data.Take(owner->GetCommandBudget(), length + 1, false))
    {
        SetSuccess(false); // read, but more than the script may hold
        return;
    }
    if (length > 0)
        std::memcpy(data.Get(), bytes->data(), length);
    data.Get()[length] = 0;
}

//==================================================================================================

AsyncDataSaveCmd::AsyncDataSaveCmd(LuaManager* owner, const char* text, const char* pathText) noexcept
    : ScriptCommand(owner), path(pathText), processor(WeakProcessorOf(owner))
{
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    // Never waits for the pool lock: the script may run on the audio thread.
    if (owner == nullptr || ! data.Take(owner->GetCommandBudget(), length + 1, true))
        return;
    std::memcpy(data.Get(), text != nullptr ? text : "", length);
    data.Get()[length] = 0;
}

void AsyncDataSaveCmd::Execute()
{
    // The path is used as the script gave it (not looked up beside the script), but only inside the
    // places scripts may write.
    if (data.Get() == nullptr)
        return; // refused when posted: nothing to write
    const std::shared_ptr<ScriptProcessor> strong = processor.lock();
    const std::optional<Path> target =
        ScriptFileAccess::Confine(strong.get(), Path(path.CStr()), ScriptFileAccess::Access::write);
    if (! target)
        return;
    SetSuccess(ScriptFileAccess::WriteReplacing(*target, data.Get(), std::strlen(data.Get())));
}

} // namespace qel
