#pragma once

#include "engine/parameters/ElementQueries.h"

namespace qel::test
{

/** Stands in for an element in this layer's tests: the parameter layer only passes element
    pointers on to the queries the element model installs, so a test installs queries that read
    these objects instead. */
struct FakeElement
{
    bool syncToHost = false;

    /** Set on a proxy: the element it stands for first (null when it stands for none). */
    const FakeElement* proxyFor = nullptr;
    bool isProxy = false;

    [[nodiscard]] const Element* AsElement() const noexcept { return reinterpret_cast<const Element*>(this); }
};

/** Installs queries that read FakeElement for the lifetime of the object. */
class ScopedFakeElementQueries
{
public:
    ScopedFakeElementQueries()
    {
        SetSyncToHostQuery([](const Element& element) noexcept {
            return reinterpret_cast<const FakeElement&>(element).syncToHost;
        });
        SetElementProxyResolver([](const Element& element) noexcept -> const Element* {
            const auto& fake = reinterpret_cast<const FakeElement&>(element);
            if (!fake.isProxy)
                return &element;
            return fake.proxyFor != nullptr ? fake.proxyFor->AsElement() : nullptr;
        });
    }

    ~ScopedFakeElementQueries()
    {
        SetSyncToHostQuery(nullptr);
        SetElementProxyResolver(nullptr);
    }

    ScopedFakeElementQueries(const ScopedFakeElementQueries&) = delete;
    ScopedFakeElementQueries& operator=(const ScopedFakeElementQueries&) = delete;
};

} // namespace qel::test
