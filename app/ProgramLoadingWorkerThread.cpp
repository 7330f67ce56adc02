#include "app/ProgramLoadingWorkerThread.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/element/Element.h"
#include "engine/element/Engine.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "app/MyPlugin.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "script/ScriptProcessor.h"

namespace qel
{

namespace
{
// Script modules build their Lua state when the program resolves its references: every one of
// the program takes the app's script UI before that.
void BindScriptUI(Element& element, ScriptUIBinding* binding)
{
    if (auto* script = dynamic_cast<ScriptProcessor*>(&element))
        script->uiBinding = binding;
    for (const auto& child : element.GetChildList())
        if (child != nullptr)
            BindScriptUI(*child, binding);
}
} // namespace

ProgramLoadingWorkerThread::ProgramLoadingWorkerThread(DefaultPluginBase& plugin)
    : juce::Thread("Loading Program"), owner(plugin)
{
}

ProgramLoadingWorkerThread::~ProgramLoadingWorkerThread()
{
    gate.Close();
    signalThreadShouldExit();
    stopThread(-1);
}

void ProgramLoadingWorkerThread::DropPendingInstall()
{
    ++loadSerial;
    installPending = false;
}

bool ProgramLoadingWorkerThread::loadprogram(const String& target, const Path& path)
{
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        return false;
    }

    targetPath = target;
    if (Engine* engine = owner.GetEngine())
        if (auto* part = dynamic_cast<Part*>(engine->FindElement(targetPath)))
        {
            const std::lock_guard plugin(owner.GetLock());
            const std::lock_guard tree(engine->GetLock());
            part->SetProgram(nullptr);
            loadedProgram.reset();
            done.Emit(false);
        }

    DropPendingInstall();
    programPath = path;
    loadOption = 1;
    progress.store(0.0, std::memory_order_relaxed);
    started.Emit();
    return startThread();
}

void ProgramLoadingWorkerThread::run()
{
    elementsLoaded = 0;
    keygroupTotal.reset();
    progress.store(0.0, std::memory_order_relaxed);

    std::shared_ptr<Program> program(programPath.LoadProgram(loadOption != 0, this));
    if (threadShouldExit())
        program.reset();
    else
        progress.store(1.0, std::memory_order_relaxed);
    loadedProgram = std::move(program);

    const std::uint32_t load = loadSerial.load();
    installPending = true;
    const bool posted = juce::MessageManager::callAsync(
        gate.Bind([load](ProgramLoadingWorkerThread& loader) { loader.Install(load); }));
    if (! posted)
        installPending = false;
}


void ProgramLoadingWorkerThread::OnDocumentElement(const tinyxml2::XMLElement& element)
{
    if (std::strcmp(element.Name(), "Keygroup") == 0)
        keygroupTotal = keygroupTotal.value_or(0) + 1;
}

bool ProgramLoadingWorkerThread::OnElementLoad(Element& element, ElementLoadContext&, int)
{
    if (threadShouldExit())
        return false;
    if (keygroupTotal.has_value())
    {
        if (element.GetTypeName() != "Keygroup")
            return true;
        const auto total = *keygroupTotal;
        const auto step = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(total * 0.01)), 1u);
        if (elementsLoaded % step == 0)
            progress.store(static_cast<double>(elementsLoaded + 1) / total, std::memory_order_relaxed);
        ++elementsLoaded;
        return true;
    }
    ++elementsLoaded;
    const double x = 1000.0 / (elementsLoaded + 1000.0);
    progress.store(1.0 - x * x, std::memory_order_relaxed);
    return true;
}

void ProgramLoadingWorkerThread::Install(std::uint32_t load)
{
    if (load != loadSerial.load() || ! installPending.exchange(false))
        return;
    Engine* engine = owner.GetEngine();
    auto* part = engine != nullptr ? dynamic_cast<Part*>(engine->FindElement(targetPath)) : nullptr;
    if (part == nullptr || loadedProgram == nullptr)
    {
        done.Emit(false);
        return;
    }
    const std::lock_guard plugin(owner.GetLock());
    {
        const std::lock_guard tree(engine->GetLock());
        Program* const installed = loadedProgram.get();
        BindScriptUI(*installed, MyPlugin::GetScriptUIBinding());
        part->SetProgramShared(std::move(loadedProgram));
        // References reach outside the program (script modules need their engine to set up their
        // Lua state), so they resolve once it sits in the tree.
        installed->ResolveReferences();
    }
    done.Emit(true);
}

} // namespace qel
