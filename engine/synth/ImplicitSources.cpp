#include "engine/synth/ImplicitSources.h"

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

} // namespace qel
