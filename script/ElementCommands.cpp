#include "script/ElementCommands.h"

#include <mutex>
#include <optional>

#include "engine/element/Element.h"
#include "script/ScriptCommandHooks.h"
#include "script/ScriptFileAccess.h"
#include "script/ScriptProcessor.h"
#include "script/ScriptTreeAccess.h"

namespace qel
{

namespace elementcommands
{
bool ExistsAsFileOrFolder(const Path& path)
{
    return path.GetInfo().exists;
}

// The first non-empty piece of a "*a*b" file name, or the name itself.
String FirstSplitFile(const String& fileName)
{
    std::size_t position = 0;
    while (position < fileName.GetLength())
    {
        const std::size_t end = fileName.IndexOf('*', position).value_or(fileName.GetLength());
        if (end > position)
            return fileName.Mid(position, end - position);
        position = end + 1;
    }
    return fileName;
}
} // namespace elementcommands

std::optional<Path> ResolveScriptMediaPath(ScriptProcessor& processor, const char* scriptPath)
{
    const Path given(scriptPath);
    const String givenName = given.GetFileName();
    Path candidate = given;
    if (givenName.StartsWith("*"))
    {
        const String first = elementcommands::FirstSplitFile(givenName);
        if (first != givenName)
            candidate = given.GetParent() / Path(first);
    }

    const ScriptCommandHooks& hooks = ScriptCommandHooks::Get();
    const Path scriptRelative =
        hooks.resolveScriptRelativePath ? hooks.resolveScriptRelativePath(processor, candidate) : candidate;
    if (elementcommands::ExistsAsFileOrFolder(scriptRelative))
        candidate = scriptRelative;
    if (! elementcommands::ExistsAsFileOrFolder(candidate) && hooks.tree != nullptr)
    {
        const Path folder = hooks.tree->GetSoundbankSampleFolder(processor);
        if (! folder.IsEmpty() && elementcommands::ExistsAsFileOrFolder(folder / candidate))
            candidate = folder / candidate;
    }
    if (! elementcommands::ExistsAsFileOrFolder(candidate) && processor.HasProperty("ScriptPath"))
    {
        const ElementProperty property = processor.GetProperty("ScriptPath");
        const Path beside = property.value.IsValid() ? Path(property.value.Get()).GetParent() / candidate : Path();
        if (! beside.IsEmpty() && elementcommands::ExistsAsFileOrFolder(beside))
            candidate = beside;
    }

    const std::optional<Path> confined =
        ScriptFileAccess::Confine(&processor, candidate, ScriptFileAccess::Access::read);
    if (! confined)
        return std::nullopt;
    const Path::Info info = confined->GetInfo();
    if (! info.exists || info.isDirectory)
        return std::nullopt;
    if (givenName.StartsWith("*"))
        return confined->GetParent() / Path(givenName);
    return confined;
}

//==================================================================================================

void OscillatorLoadSampleCmd::Execute()
{
    ScriptTreeAccess* const tree = ScriptCommandHooks::Get().tree.get();
    const auto [file, oscillator] = FindFileAndTarget();
    if (! file || oscillator == nullptr || tree == nullptr)
        return;
    const ScriptTreeAccess::Kind kind = tree->KindOf(*oscillator);
    if (kind != ScriptTreeAccess::Kind::sampleOscillator && kind != ScriptTreeAccess::Kind::wavetable)
        return;
    // Read and decode first, holding no engine lock: the audio thread keeps rendering meanwhile.
    // What the prepared data holds (a replaced sample, a registry use) is let go after the lock.
    const std::unique_ptr<ScriptTreeAccess::Prepared> prepared = tree->PrepareSample(*oscillator, *file);
    const std::lock_guard hold(tree->GetCommitLock(*oscillator));
    SetSuccess(tree->CommitSample(*oscillator, *file, prepared.get()));
}

//==================================================================================================

void ImpulseResponseLoadCmd::Execute()
{
    ScriptTreeAccess* const tree = ScriptCommandHooks::Get().tree.get();
    const auto [file, effect] = FindFileAndTarget();
    if (! file || effect == nullptr || tree == nullptr || tree->KindOf(*effect) != ScriptTreeAccess::Kind::impulseEffect)
        return;
    SetSuccess(tree->LoadImpulse(*effect, *file));
}

//==================================================================================================

PurgeOscCmd::PurgeOscCmd(LuaManager* owner, bool purgeFlag) noexcept : ScriptCommand(owner), purge(purgeFlag) {}

void PurgeOscCmd::Execute()
{
    ScriptTreeAccess* const tree = ScriptCommandHooks::Get().tree.get();
    bool changed = false;
    const std::size_t count = targets.size();
    for (std::size_t i = 0; i < count && tree != nullptr; ++i)
    {
        if (IsCancelRequested())
            break;
        if (const std::shared_ptr<Element> element = targets[i].lock())
            changed = PurgeElement(*element, static_cast<double>(i) / static_cast<double>(count),
                                   1.0 / static_cast<double>(count))
                      || changed;
    }
    if (IsCancelRequested())
        MarkCancelled();
    else
        SetSuccess(true);
    if (! changed)
        return;
    for (const std::weak_ptr<Element>& entry : targets)
        if (const std::shared_ptr<Element> first = entry.lock())
        {
            first->NotifyChangedToRoot();
            break;
        }
}

bool PurgeOscCmd::PurgeElement(Element& element, double start, double span)
{
    if (IsCancelRequested())
        return false;
    SetProgress(start);
    ScriptTreeAccess& tree = *ScriptCommandHooks::Get().tree;
    bool changed = false;
    switch (tree.KindOf(element))
    {
        case ScriptTreeAccess::Kind::oscillator:
        case ScriptTreeAccess::Kind::sampleOscillator:
        case ScriptTreeAccess::Kind::wavetable: changed = tree.SetPurged(element, purge); break;
        case ScriptTreeAccess::Kind::keygroup:
        case ScriptTreeAccess::Kind::synthElement:
        {
            const bool isKeygroup = tree.KindOf(element) == ScriptTreeAccess::Kind::keygroup;
            const std::vector<std::shared_ptr<Element>> children = tree.PurgeChildren(element);
            const double share = children.empty() ? 0.0 : span / static_cast<double>(children.size());
            for (std::size_t j = 0; j < children.size(); ++j)
            {
                if (IsCancelRequested())
                    return false;
                const double childStart = start + static_cast<double>(j) * share;
                SetProgress(childStart);
                if (isKeygroup)
                    changed = tree.SetPurged(*children[j], purge) || changed;
                else
                    changed = PurgeElement(*children[j], childStart, share) || changed;
            }
            break;
        }
        default: break;
    }
    SetProgress(start + span);
    return changed;
}

//==================================================================================================

ChangeOutputCommand::ChangeOutputCommand(LuaManager* owner, std::weak_ptr<Element> target,
                                         std::weak_ptr<Element> targetParent, std::int32_t number) noexcept
    : ScriptCommand(owner),
      processor(WeakProcessorOf(owner)),
      element(std::move(target)),
      parent(std::move(targetParent)),
      output(number)
{
}

String ChangeOutputCommand::OutputNameFor(std::int32_t number)
{
    if (number <= 1)
        return String("");
    return String("$Engine/Out ") + String(std::to_string(number));
}

void ChangeOutputCommand::Execute()
{
    const std::shared_ptr<ScriptProcessor> strong = processor.lock();
    const std::shared_ptr<Element> target = element.lock();
    ScriptTreeAccess* const tree = ScriptCommandHooks::Get().tree.get();
    if (strong == nullptr || target == nullptr || tree == nullptr)
        return;
    tree->SetOutputName(*target, OutputNameFor(output));
    if (const std::shared_ptr<Element> owner = parent.lock())
    {
        const ScopedSpinLock hold(owner->GetLock());
        tree->ReapplyOutput(*owner);
    }
}

} // namespace qel
