/*
 * Holds one process-wide set of creator functions and uses a given creator to equip an element
 * with a control source on first request; a later request for the same name returns the source
 * already there, so no duplicate is added.
 */
#include "engine/synth/ImplicitSources.h"

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ProcessingElement.h"

namespace qel
{

namespace
{
ImplicitSourceCreators installedCreators;
} // namespace

void InstallImplicitSourceCreators(const ImplicitSourceCreators& creators) noexcept
{
    installedCreators = creators;
}

const ImplicitSourceCreators& GetImplicitSourceCreators() noexcept
{
    return installedCreators;
}

ControlSignalSource* FindOrCreateImplicitSource(ProcessingElement& owner, const String& name,
                                                ImplicitSourceCreators::Creator creator, bool lock)
{
    for (ControlSignalSource* source : owner.GetControlSignalSources())
        if (source->GetName() == name)
            return source;

    if (creator == nullptr)
        return nullptr;
    std::shared_ptr<ControlSignalSource> created = creator(name);
    if (created == nullptr)
        return nullptr;

    // Marked before it is added, so the owner never holds it as an ordinary source.
    created->SetImplicit(true);
    ControlSignalSource* const raw = created.get();
    if (lock)
    {
        ScopedSpinLock guard(owner.GetLock());
        owner.AddControlSignalSource(std::move(created));
    }
    else
    {
        owner.AddControlSignalSource(std::move(created));
    }
    return raw;
}

} // namespace qel
