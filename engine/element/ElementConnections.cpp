// Modulation routes onto an element's parameters: naming, adding, removing and listing them.

#include <mutex>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/Element.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterConnection.h"
#include "engine/element/ParameterInfo.h"

namespace qel
{

String Element::MakeConnectionName(std::uint32_t parameterId)
{
    ElementParamEnvelope* holder = GetParameterEnvelope(parameterId);
    if (holder == nullptr)
        return {};

    for (int n = 0;; ++n)
    {
        String candidate = String("SignalConnection %1").Arg(n);
        if (holder->FindElement(candidate) == nullptr)
            return candidate;
    }
}

ParameterConnection* Element::AddParameterConnection(const ConnectionRequest& request, bool lock)
{
    ParameterInfoBase* record = FindParameterInfo(request.parameterId);
    if (record == nullptr || record->GetEnvelope() == nullptr)
        return nullptr;

    ConnectionRequest settings = request;
    settings.parameterId = record->GetId();
    if (settings.name.IsEmpty())
        settings.name = MakeConnectionName(request.parameterId);

    std::unique_lock<RecursiveSpinLock> guard(GetLock(), std::defer_lock);
    if (lock)
        guard.lock();

    return record->GetEnvelope()->CreateConnection(settings, lock);
}

void Element::RemoveParameterConnection(std::uint32_t parameterId, const String& name, bool lock)
{
    ElementParamEnvelope* holder = GetParameterEnvelope(parameterId);
    if (holder == nullptr)
        return;

    std::unique_lock<RecursiveSpinLock> guard(GetLock(), std::defer_lock);
    if (lock)
        guard.lock();

    // A holder's children are its routes; the cast keeps any other element out.
    if (auto* connection = dynamic_cast<ParameterConnection*>(holder->FindElement(name)))
        holder->DeleteConnection(*connection);
}

void Element::GetParameterConnections(std::uint32_t parameterId, std::vector<String>& names, bool edition)
{
    const ElementParamEnvelope* holder = GetParameterEnvelope(parameterId);
    if (holder == nullptr)
        return;

    for (const ParameterConnection* connection : holder->GetConnectionList(edition))
        names.push_back(connection->GetName());
}

} // namespace qel
