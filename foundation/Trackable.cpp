/*
 * Keeps one list of slots per signal body, so that ending the receiver can walk the map and
 * disconnect each slot. Entries are found by the body's control block, which works even after the
 * body has expired.
 */
#include "foundation/Trackable.h"

#include <algorithm>

namespace qel
{

Trackable::~Trackable()
{
    DisconnectAll();
}

void Trackable::Track(const std::weak_ptr<SignalBodyBase>& body, const SlotDescriptor& descriptor)
{
    auto& descriptors = records[body];
    if (std::find(descriptors.begin(), descriptors.end(), descriptor) == descriptors.end())
        descriptors.push_back(descriptor);
}

void Trackable::Untrack(const std::weak_ptr<SignalBodyBase>& body, const SlotDescriptor& descriptor) noexcept
{
    const auto record = records.find(body);
    if (record == records.end())
        return;

    auto& descriptors = record->second;
    descriptors.erase(std::remove(descriptors.begin(), descriptors.end(), descriptor), descriptors.end());
    if (descriptors.empty())
        records.erase(record);
}

void Trackable::DisconnectAll() noexcept
{
    // The records are taken out first: freeing a slot runs the destructors of whatever its
    // function holds, which may connect or disconnect this receiver again.
    while (! records.empty())
    {
        const Records taken = std::move(records);
        // A moved-from map need not be empty; the clear makes sure the loop sees only records
        // added during the disconnects.
        records.clear();

        // The locked pointer keeps the body alive while its slots are disconnected.
        for (const auto& [weakBody, descriptors] : taken)
            if (const auto body = weakBody.lock())
                for (const auto& descriptor : descriptors)
                    body->Disconnect(descriptor);
    }
}

std::size_t Trackable::GetTrackedConnectionCount() const noexcept
{
    std::size_t count = 0;
    for (const auto& record : records)
        count += record.second.size();
    return count;
}

} // namespace qel
