#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <optional>

#include "foundation/String.h"
#include "script/ScriptCommandBase.h"
#include "vfs/Path.h"

namespace qel
{

class Element;

/** Turns the path a script gives for a sample or impulse into a file: a split sample ("*left*right")
    is looked for by its first file; then beside the script (ScriptCommandHooks), in the soundbank's
    sample folder, in the script's folder. The result is confined like every script path; nothing
    when it is refused, missing or a folder. For a split sample the result is the found folder
    joined with the whole name. Command thread. */
std::optional<Path> ResolveScriptMediaPath(ScriptProcessor& processor, const char* scriptPath);

/** What the sample and impulse commands share: the processor that posted them (the file search
    starts there), the element to load into and the path as the script gave it. */
template <typename Derived>
class ElementFileCommand : public ScriptCommand<Derived>
{
public:
    ElementFileCommand(LuaManager* owner, std::weak_ptr<Element> element, const char* pathText) noexcept
        : ScriptCommand<Derived>(owner), processor(WeakProcessorOf(owner)), target(std::move(element)), path(pathText)
    {
    }

protected:
    /** The file found for the path and the target, each only while the processor and the target
        still exist; empty parts otherwise. Command thread. */
    [[nodiscard]] std::pair<std::optional<Path>, std::shared_ptr<Element>> FindFileAndTarget() const
    {
        const std::shared_ptr<ScriptProcessor> strong = processor.lock();
        if (strong == nullptr)
            return {};
        std::optional<Path> file = ResolveScriptMediaPath(*strong, path.CStr());
        if (! file)
            return {};
        return { std::move(file), target.lock() };
    }

private:
    std::weak_ptr<ScriptProcessor> processor;
    std::weak_ptr<Element> target;
    CommandText path;
};

/** loadSample on a sample-based or wavetable oscillator. The file is read and decoded without any
    engine lock; only the swap of the sample reference happens under the oscillator's lock, so the
    audio thread keeps rendering while a large file loads. */
class OscillatorLoadSampleCmd : public ElementFileCommand<OscillatorLoadSampleCmd>
{
public:
    using ElementFileCommand::ElementFileCommand;

protected:
    void Execute() override;
};

/** loadImpulse on a sampled reverb or convolver: success only when the effect took the file. */
class ImpulseResponseLoadCmd : public ElementFileCommand<ImpulseResponseLoadCmd>
{
public:
    using ElementFileCommand::ElementFileCommand;

protected:
    void Execute() override;
};

/** _purge: purges (or loads again) the samples of oscillators, keygroups and synth branches,
    reporting progress and stopping between two oscillators when cancelled. */
class PurgeOscCmd : public ScriptCommand<PurgeOscCmd>
{
public:
    using TargetList = std::vector<std::weak_ptr<Element>, CommandPoolAllocator<std::weak_ptr<Element>>>;

    PurgeOscCmd(LuaManager* owner, bool purge) noexcept;

    /** Script thread, before posting; throws std::bad_alloc when the pool is busy. */
    void Reserve(std::size_t count) { targets.reserve(count); }
    void AddTarget(std::weak_ptr<Element> element) { targets.push_back(std::move(element)); }
    [[nodiscard]] const TargetList& GetTargets() const noexcept { return targets; }

protected:
    void Execute() override;

private:
    bool PurgeElement(Element& element, double start, double span);

    TargetList targets;
    bool purge;
};

/** The output property written by a script: routes a synth element to "$Engine/Out <n>" (or to
    its parent for n <= 1). Success is never set: the script learns only that it finished. */
class ChangeOutputCommand : public ScriptCommand<ChangeOutputCommand>
{
public:
    ChangeOutputCommand(LuaManager* owner, std::weak_ptr<Element> element, std::weak_ptr<Element> parent,
                        std::int32_t output) noexcept;

    /** The "OutputName" text for an output number. */
    [[nodiscard]] static String OutputNameFor(std::int32_t output);

protected:
    void Execute() override;

private:
    std::weak_ptr<ScriptProcessor> processor;
    std::weak_ptr<Element> element;
    std::weak_ptr<Element> parent;
    std::int32_t output;
};

} // namespace qel
