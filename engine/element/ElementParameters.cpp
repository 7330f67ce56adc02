// Element parameter binding and access: the parameter list, holders, typed sets and gets,
// deferred values and their block-start application.

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <tinyxml2.h>

#include "engine/element/Element.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementState.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

namespace qel
{

namespace
{
template <typename T>
constexpr int KindOf()
{
    if constexpr (std::is_same_v<T, float>)
        return 0;
    else if constexpr (std::is_same_v<T, int>)
        return 1;
    else if constexpr (std::is_same_v<T, bool>)
        return 2;
    else
        return 3;
}

// The value a set or a read of element XML writes: a float that is not finite is refused (none),
// numbers are clamped to the description's range unless it is open (min above max) or the value
// is a tempo-synced one while the element follows the host.
template <typename T>
std::optional<T> BoundedValue(const Element& element, const ParameterInfo<T>& record, T value)
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, int>)
    {
        if constexpr (std::is_same_v<T, float>)
            if (! std::isfinite(value))
                return std::nullopt;
        const auto& description = record.GetTypedDescription();
        if (description.GetMin() <= description.GetMax() &&
            ! (IsSyncUnit(description.GetUnit()) && element.FollowsHostTempo()))
            value = std::clamp(value, description.GetMin(), description.GetMax());
    }
    return value;
}

bool IdLess(const std::unique_ptr<ParameterInfoBase>& record, std::uint32_t id)
{
    return record->GetId() < id;
}

template <typename T>
std::vector<std::unique_ptr<ParameterInfoBase>> ToBaseList(ParameterInfoList<T>& list)
{
    std::vector<std::unique_ptr<ParameterInfoBase>> result;
    result.reserve(list.size());
    for (auto& record : list)
        result.push_back(std::move(record));
    return result;
}
} // namespace

//==================================================================================================
// Binding

void Element::AppendRecords(std::vector<std::unique_ptr<ParameterInfoBase>>& source)
{
    parameters.reserve(parameters.size() + source.size());
    for (auto& record : source)
    {
        if (record == nullptr)
            throw std::invalid_argument("Null pointer in 'push_back()'");
        parameters.push_back(std::move(record));
    }
}

void Element::SortParameters()
{
    std::stable_sort(parameters.begin(), parameters.end(),
                     [](const auto& a, const auto& b) { return a->GetId() < b->GetId(); });
}

void Element::AttachEnvelope(ParameterInfoBase& record)
{
    record.ClearPendingValue();
    record.SetEnvelope(nullptr);

    if (! record.NeedsEnvelope() || record.GetKind() > 2)
        return;

    std::unique_ptr<ElementParamEnvelope> holder = CreateParamEnvelope(record, *this);
    ElementParamEnvelope& added = *holder;
    record.SetEnvelope(&added);
    envelopes.push_back(&added);
    AddChild(std::move(holder));
}

void Element::AddParameters(const String&, ParameterInfoList<float> floats, ParameterInfoList<bool> bools,
                            ParameterInfoList<int> ints, ParameterInfoList<String> strings)
{
    // Keep plain pointers so the holders can be made in list order after the merge.
    std::vector<ParameterInfoBase*> withHolders;
    std::vector<ParameterInfoBase*> withoutHolders;
    for (const auto& r : bools)
        withHolders.push_back(r.get());
    for (const auto& r : floats)
        withHolders.push_back(r.get());
    for (const auto& r : ints)
        withHolders.push_back(r.get());
    for (const auto& r : strings)
        withoutHolders.push_back(r.get());

    auto boolRecords = ToBaseList(bools);
    auto floatRecords = ToBaseList(floats);
    auto intRecords = ToBaseList(ints);
    auto stringRecords = ToBaseList(strings);

    try
    {
        AppendRecords(boolRecords);
        AppendRecords(floatRecords);
        AppendRecords(intRecords);
        AppendRecords(stringRecords);
    }
    catch (...)
    {
        SortParameters();
        throw;
    }

    SortParameters();

    for (ParameterInfoBase* record : withHolders)
        AttachEnvelope(*record);

    for (ParameterInfoBase* record : withoutHolders)
    {
        record->ClearPendingValue();
        record->SetEnvelope(nullptr);
    }
}

void Element::AddParameters(const String& elementTypeName, ParameterInfoList<float> floats)
{
    AddParameters(elementTypeName, std::move(floats), {}, {}, {});
}

void Element::AddParameters(const String& elementTypeName, ParameterInfoList<float> floats,
                            ParameterInfoList<bool> bools)
{
    AddParameters(elementTypeName, std::move(floats), std::move(bools), {}, {});
}

void Element::AddParameters(const String& elementTypeName, ParameterInfoList<float> floats,
                            ParameterInfoList<bool> bools, ParameterInfoList<int> ints)
{
    AddParameters(elementTypeName, std::move(floats), std::move(bools), std::move(ints), {});
}

void Element::AddParameterInfo(std::unique_ptr<ParameterInfoBase> record)
{
    if (record == nullptr)
        throw std::invalid_argument("Null pointer in 'push_back()'");

    ParameterInfoBase& added = *record;
    parameters.reserve(parameters.size() + 1);
    parameters.push_back(std::move(record));
    SortParameters();

    AttachEnvelope(added);

    if (IsPrepared() && added.GetEnvelope() != nullptr)
        added.GetEnvelope()->Prepare(blockSize, sampleRate);
}

void Element::AddFloatParameterInfo(std::unique_ptr<ParameterInfo<float>> record)
{
    AddParameterInfo(std::move(record));
}

void Element::AddIntParameterInfo(std::unique_ptr<ParameterInfo<int>> record)
{
    AddParameterInfo(std::move(record));
}

void Element::AddBoolParameterInfo(std::unique_ptr<ParameterInfo<bool>> record)
{
    AddParameterInfo(std::move(record));
}

std::vector<std::unique_ptr<ParameterInfoBase>>::const_iterator Element::FindRecord(std::uint32_t exactId) const
{
    const auto it = std::lower_bound(parameters.begin(), parameters.end(), exactId, IdLess);
    return it != parameters.end() && (*it)->GetId() == exactId ? it : parameters.end();
}

void Element::RemoveParameterInfo(std::uint32_t parameterId)
{
    const auto found = FindRecord(parameterId);
    if (found == parameters.end())
        return;

    // Take the record out first, so nothing reaches it while its holder goes.
    const auto index = found - parameters.cbegin();
    std::unique_ptr<ParameterInfoBase> record = std::move(parameters[static_cast<std::size_t>(index)]);
    parameters.erase(parameters.begin() + index);

    if (ElementParamEnvelope* holder = record->GetEnvelope())
    {
        record->SetEnvelope(nullptr);
        if (const auto it = std::find(envelopes.begin(), envelopes.end(), holder); it != envelopes.end())
            envelopes.erase(it);
        std::erase(activeEnvelopes, holder);
        RemoveChild(*holder);
    }
}

ParameterInfoBase* Element::FindParameterInfo(std::uint32_t parameterId) const
{
    const auto it = FindRecord(MapParameterId(parameterId));
    return it != parameters.end() ? it->get() : nullptr;
}

std::uint32_t Element::MapParameterId(std::uint32_t parameterId) const
{
    return parameterId;
}

Element::ParameterEntry Element::GetParameterEntry(std::size_t index) const
{
    if (index >= parameters.size())
        return {};

    const ParameterInfoBase& record = *parameters[index];
    const std::uint32_t parameterId = record.GetId();
    return { record.GetName(), static_cast<int>(ParameterRegistry::GetInstance().GetKind(parameterId)), parameterId };
}

ElementParamEnvelope* Element::GetParameterEnvelope(std::uint32_t parameterId) const
{
    const ParameterInfoBase* record = FindParameterInfo(parameterId);
    return record != nullptr ? record->GetEnvelope() : nullptr;
}

std::uint32_t Element::GetParameterIdByName(const char* name) const
{
    if (name == nullptr)
        return 0;

    for (const auto& record : parameters)
        if (record->GetName() == name)
            return record->GetId();
    return 0;
}

//==================================================================================================
// Access

template <typename T>
ParameterInfo<T>* Element::GetParameterInfo(std::uint32_t parameterId) const
{
    ParameterInfoBase* record = FindParameterInfo(parameterId);
    if (record == nullptr || record->GetKind() != KindOf<T>())
        return nullptr;
    return static_cast<ParameterInfo<T>*>(record);
}

template <typename T>
void Element::WriteNow(ParameterInfo<T>& record, const T& value)
{
    record.ClearPendingValue();
    record.SetValue(*this, templateState.get(), value);
    if ((record.GetFlags() & ParameterFlags::ElementLevel) == 0)
        record.SetValue(*this, sharedState.get(), value);

    if (ElementParamEnvelope* holder = record.GetEnvelope())
        holder->UpdateStatesFromParameter(*this);

    parameterSetCount.fetch_add(1, std::memory_order_acq_rel);
    ParameterChanged(record.GetId(), (record.GetFlags() & ParameterFlags::Saved) != 0);
}

template <typename T>
void Element::SetParameterNow(std::uint32_t parameterId, const T& value)
{
    ParameterInfo<T>* record = GetParameterInfo<T>(parameterId);
    if (record == nullptr)
        return;
    // A float that is not finite is refused, as a read of element XML refuses it. The range is
    // not imposed here: elements give values outside it (older documents' modes and the like) a
    // meaning of their own; callers that take values from files clamp them first.
    if constexpr (std::is_same_v<T, float>)
        if (! std::isfinite(value))
            return;
    WriteNow(*record, value);
}

template <typename T>
void Element::ReadParameter(const tinyxml2::XMLElement& xml, ParameterInfo<T>& record)
{
    const auto& description = record.GetTypedDescription();
    const char* name = description.GetName().CStr();
    T value = description.GetDefault();

    if constexpr (std::is_same_v<T, float>)
    {
        // Non-finite numbers ("nan", "inf", "1e999") count as malformed: the default is safer
        // than a value no processing expects.
        if (const std::optional<float> read = XmlGetOptionalFloat(&xml, name))
            value = BoundedValue(*this, record, *read).value_or(value);
    }
    else if constexpr (std::is_same_v<T, int>)
    {
        if (const std::optional<int> read = XmlGetOptionalInt(&xml, name))
            value = BoundedValue(*this, record, *read).value_or(value);
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        if (const std::optional<int> read = XmlGetOptionalInt(&xml, name))
            value = *read > 0;
    }
    else
    {
        if (const char* text = xml.Attribute(name))
            value = String(text);
    }

    WriteNow(record, value);
}

template void Element::ReadParameter(const tinyxml2::XMLElement&, ParameterInfo<float>&);
template void Element::ReadParameter(const tinyxml2::XMLElement&, ParameterInfo<int>&);
template void Element::ReadParameter(const tinyxml2::XMLElement&, ParameterInfo<bool>&);
template void Element::ReadParameter(const tinyxml2::XMLElement&, ParameterInfo<String>&);

bool Element::FollowsHostTempo() const noexcept
{
    for (const auto& record : parameters)
        if (record->GetKind() == 2 && record->GetName() == "SyncToHost")
            return static_cast<const ParameterInfo<bool>&>(*record).GetValue(*this);
    return false;
}

template <typename T>
void Element::SetParameterDeferred(std::uint32_t parameterId, const T& value, bool defer)
{
    ParameterInfo<T>* record = GetParameterInfo<T>(parameterId);
    if (record == nullptr)
        return;

    if (defer)
    {
        record->StorePendingValue(value);
        RaiseParameterFlags(true);
    }
    else
    {
        record->ClearPendingValue();
        record->SetValue(*this, templateState.get(), value);
        RaiseParameterFlags(false);
    }

    ParameterChanged(record->GetId(), (record->GetFlags() & ParameterFlags::Saved) != 0);
}

template <typename T>
T Element::GetParameter(std::uint32_t parameterId, int* status) const
{
    if (status != nullptr)
        *status = 0;

    const ParameterInfo<T>* record = GetParameterInfo<T>(parameterId);
    return record != nullptr ? record->GetValue(*this) : T {};
}

void Element::RaiseParameterFlags(bool pending) noexcept
{
    valuesChanged.store(true, std::memory_order_release);
    if (pending)
        pendingValues.store(true, std::memory_order_release);
    // After the flags: whoever reads the new count sees them raised.
    parameterSetCount.fetch_add(1, std::memory_order_acq_rel);
}

void Element::TakeChangedParameters(ElementState* state) noexcept
{
    if (! valuesChanged.exchange(false, std::memory_order_acq_rel))
        return;

    ++changeCounter;

    if (! pendingValues.exchange(false, std::memory_order_acq_rel))
        return;

    for (const auto& record : parameters)
        if (record->HasPendingValue())
            record->ApplyPendingValue(*this, state);
}

void Element::SetFloatParameter(std::uint32_t parameterId, float value)
{
    SetParameterNow<float>(parameterId, value);
}

void Element::SetFloatParameterDeferred(std::uint32_t parameterId, float value, bool defer)
{
    SetParameterDeferred<float>(parameterId, value, defer);
}

float Element::GetFloatParameter(std::uint32_t parameterId, int* status) const
{
    return GetParameter<float>(parameterId, status);
}

ParameterInfo<float>* Element::GetFloatParameterInfo(std::uint32_t parameterId) const
{
    return GetParameterInfo<float>(parameterId);
}

void Element::SetBoolParameter(std::uint32_t parameterId, bool value)
{
    SetParameterNow<bool>(parameterId, value);
}

void Element::SetBoolParameterDeferred(std::uint32_t parameterId, bool value, bool defer)
{
    SetParameterDeferred<bool>(parameterId, value, defer);
}

bool Element::GetBoolParameter(std::uint32_t parameterId, int* status) const
{
    return GetParameter<bool>(parameterId, status);
}

ParameterInfo<bool>* Element::GetBoolParameterInfo(std::uint32_t parameterId) const
{
    return GetParameterInfo<bool>(parameterId);
}

void Element::SetIntParameter(std::uint32_t parameterId, int value)
{
    SetParameterNow<int>(parameterId, value);
}

void Element::SetIntParameterDeferred(std::uint32_t parameterId, int value, bool defer)
{
    SetParameterDeferred<int>(parameterId, value, defer);
}

int Element::GetIntParameter(std::uint32_t parameterId, int* status) const
{
    return GetParameter<int>(parameterId, status);
}

ParameterInfo<int>* Element::GetIntParameterInfo(std::uint32_t parameterId) const
{
    return GetParameterInfo<int>(parameterId);
}

void Element::SetStringParameter(std::uint32_t parameterId, const String& value)
{
    SetParameterNow<String>(parameterId, value);
}

void Element::SetStringParameterDeferred(std::uint32_t parameterId, const String& value, bool defer)
{
    SetParameterDeferred<String>(parameterId, value, defer);
}

String Element::GetStringParameter(std::uint32_t parameterId, int* status) const
{
    return GetParameter<String>(parameterId, status);
}

ParameterInfo<String>* Element::GetStringParameterInfo(std::uint32_t parameterId) const
{
    return GetParameterInfo<String>(parameterId);
}

} // namespace qel
