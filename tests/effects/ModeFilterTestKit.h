#pragma once

// What the tests of the filters with a "Freq", a "Q" and a mode of their own share: a filter at a
// setting, its shared state, and the older documents' mode and cut-off.

#include "effects/filters/FilterParameters.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>
#include <span>

namespace qel::effect_test
{

/** A new Filter at the cut-off freq, the resonance q and the mode. */
template <typename Filter>
std::shared_ptr<Filter> MakeModeFilter(float freq, float q, int mode)
{
    auto filter = std::make_shared<Filter>();
    const auto& ids = RegisterFilterParameters();
    filter->SetFloatParameter(ids.freq, freq);
    filter->SetFloatParameter(ids.q, q);
    filter->SetIntParameter(Filter::ModeId(), mode);
    return filter;
}

/** The filter's shared state, read as State. */
template <typename State, typename Filter>
const State& SharedStateOf(const Filter& filter)
{
    return *static_cast<const State*>(filter.GetSharedState());
}

/** A document of a layout and the cut-off and mode a new filter loads from it. */
struct ModeDocumentCase
{
    const char* xml;
    int version;
    float freq;
    int mode;
};

/** Expects a new Filter to load each case's document and hold its cut-off and mode. */
template <typename Filter>
void ExpectModeDocumentsLoad(std::span<const ModeDocumentCase> cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        auto filter = std::make_shared<Filter>();
        ElementLoadContext context;
        ASSERT_TRUE(filter->LoadAndResolve(*document.RootElement(), context, c.version));
        EXPECT_FLOAT_EQ(filter->GetFloatParameter(RegisterFilterParameters().freq), c.freq);
        EXPECT_EQ(filter->GetIntParameter(Filter::ModeId()), c.mode);
    }
}

} // namespace qel::effect_test
