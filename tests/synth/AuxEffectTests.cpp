#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <array>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/AuxEffect.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/MonitoringHelper.h"
#include "support/AllocationCounter.h"
#include "tests/synth/SynthTestElements.h"

namespace qel
{
namespace
{

using test::ScaleEffect;

constexpr std::uint32_t frames = 64;

const AuxEffect::ParameterIds& AuxEffectIds()
{
    return AuxEffect::RegisterParameters();
}

/** An aux between a mono aux bus holding sends of 0.5 and a stereo return bus holding zeros. */
struct AuxRig
{
    explicit AuxRig(ChannelSetType auxLayout = ChannelSetType::Mono)
        : auxBus(auxLayout, frames, nullptr), returnBus(ChannelSetType::Stereo, frames, nullptr)
    {
        aux.Prepare(frames, 48000.0f);
        aux.InitOutputBus(0, &auxBus);
        aux.InitOutputBus(1, &returnBus);
    }

    /** One block: the sends refilled, the return bus cleared. */
    void Render()
    {
        for (auto& channel : sends)
            channel.assign(frames, 0.5f);
        for (auto& channel : returns)
            channel.assign(frames, 0.0f);
        sendTable = { sends[0].data(), sends[1].data() };
        returnTable = { returns[0].data(), returns[1].data() };
        auxBus.SetBuffers(sendTable.data());
        returnBus.SetBuffers(returnTable.data());
        aux.Render(context, frames);
    }

    float Left() const { return returns[0][frames / 2]; }
    float Right() const { return returns[1][frames / 2]; }

    RenderContext context;
    Bus auxBus;
    Bus returnBus;
    std::array<std::vector<float>, 2> sends;
    std::array<std::vector<float>, 2> returns;
    std::array<float*, 2> sendTable {};
    std::array<float*, 2> returnTable {};
    AuxEffect aux { String("Aux0") };
};

TEST(AuxEffect, ReturnIsHeardOnlyThroughAnActiveInsert)
{
    AuxRig rig;
    rig.Render();
    EXPECT_FLOAT_EQ(rig.Left(), 0.0f) << "no inserts: the raw sends never come back";

    auto insert = std::make_shared<ScaleEffect>(1.0f);
    rig.aux.AddInsert(insert);
    insert->SetBoolParameter(ElementParameterIds::Get().bypass, true);
    rig.Render();
    EXPECT_FLOAT_EQ(rig.Left(), 0.0f) << "every insert bypassed";

    insert->SetBoolParameter(ElementParameterIds::Get().bypass, false);
    rig.Render();
    EXPECT_FLOAT_EQ(rig.Left(), 0.25f) << "mono into stereo at the centre: half on each side";
    EXPECT_FLOAT_EQ(rig.Right(), 0.25f);
}

TEST(AuxEffect, GainAndPanShapeTheReturn)
{
    AuxRig rig;
    rig.aux.AddInsert(std::make_shared<ScaleEffect>(1.0f));

    rig.aux.SetFloatParameter(AuxEffectIds().pan, -1.0f);
    rig.Render();
    EXPECT_FLOAT_EQ(rig.Left(), 0.5f);
    EXPECT_FLOAT_EQ(rig.Right(), 0.0f);

    rig.aux.SetFloatParameter(AuxEffectIds().gain, 0.0f);
    rig.Render();
    EXPECT_FLOAT_EQ(rig.Left(), 0.0f);

    float position = 1.0f;
    ParameterRegistry::GetInstance().FindFloat(AuxEffectIds().gain)->UnmapValue(nullptr, position);
    EXPECT_NEAR(position, 0.8f, 1e-5f) << "0 dB sits at 0.8 of the control";
}

TEST(AuxEffect, InsertLockHeldElsewhereSkipsTheWholeReturn)
{
    AuxRig rig;
    auto insert = std::make_shared<ScaleEffect>(1.0f);
    rig.aux.AddInsert(insert);

    std::promise<void> locked;
    std::promise<void> release;
    std::thread editor([&] {
        rig.aux.GetInsertLock().Lock();
        locked.set_value();
        release.get_future().wait();
        rig.aux.GetInsertLock().Unlock();
    });
    locked.get_future().wait();
    rig.Render();
    release.set_value();
    editor.join();

    EXPECT_EQ(insert->renders, 0);
    EXPECT_FLOAT_EQ(rig.Left(), 0.0f);
}

TEST(AuxEffect, GenericParametersMapByMode)
{
    AuxEffect aux(String("Aux"));
    const ElementParameterIds& element = ElementParameterIds::Get();
    const std::uint32_t param = element.GenericBase();

    EXPECT_EQ(aux.MapParameterId(param + 0), element.bypass);
    EXPECT_EQ(aux.MapParameterId(param + 1), AuxEffectIds().gain);
    EXPECT_EQ(aux.MapParameterId(param + 3), AuxEffectIds().preInsert);
    EXPECT_EQ(aux.MapParameterId(param + 4), param + 4);

    aux.SetRackChain(true);
    EXPECT_EQ(aux.MapParameterId(param + 0), AuxEffectIds().displayName);
    EXPECT_EQ(aux.MapParameterId(param + 1), element.bypass);
    EXPECT_EQ(aux.MapParameterId(param + 3), AuxEffectIds().pan);
}

TEST(AuxEffect, LegacyNamesAndVolume)
{
    struct Case
    {
        const char* xml;
        const char* displayName;
        float gain;
    };
    const Case cases[] = {
        { "<AuxEffect Name=\"Aux0\"/>", "Aux 1", 1.0f },
        { "<AuxEffect Name=\"Aux3\" Volume=\"0.5\"/>", "Aux 4", 0.5f },
        { "<AuxEffect Name=\"Reverb\" Volume=\"loud\"/>", "Reverb", 1.0f },
    };

    for (const Case& c : cases)
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        AuxEffect aux { String() };
        ElementLoadContext context;
        EXPECT_TRUE(aux.LoadFromXml(*document.FirstChildElement(), context, ElementLoadContext::legacyLayout));
        EXPECT_EQ(aux.GetDisplayName(), String(c.displayName)) << c.xml;
        EXPECT_FLOAT_EQ(aux.GetFloatParameter(AuxEffectIds().gain), c.gain) << c.xml;
    }
}

TEST(AuxEffect, ReturnMeterBusFollowsOutputOne)
{
    AuxRig rig;
    ASSERT_NE(rig.aux.GetReturnMeterBus(), nullptr);
    EXPECT_EQ(rig.aux.GetReturnMeterBus()->GetLayout(), ChannelSetType::Stereo);

    rig.aux.InitOutputBus(1, nullptr);
    EXPECT_EQ(rig.aux.GetReturnMeterBus(), nullptr);

    Bus mono(ChannelSetType::Mono, frames, nullptr);
    rig.aux.InitOutputBus(1, &mono);
    ASSERT_NE(rig.aux.GetReturnMeterBus(), nullptr);
    EXPECT_EQ(rig.aux.GetReturnMeterBus()->GetLayout(), ChannelSetType::Mono);
    EXPECT_TRUE(rig.aux.GetReturnMeterBus()->ClearsOnFirstWrite());
}

TEST(AuxEffect, MeterSeesTheReturnAndIsNeverReleasedOnTheAudioThread)
{
    AuxRig rig(ChannelSetType::Stereo);
    rig.aux.AddInsert(std::make_shared<ScaleEffect>(1.0f));

    std::shared_ptr<MonitoringHelper> meter = rig.aux.GetOutputMonitoringHelper();
    meter->AcquireBus(0);
    const std::weak_ptr<MonitoringHelper> watch = meter;

    // The audio thread renders on its own thread; the reader lets go between two blocks.
    auto renderOnAudioThread = [&rig] { std::thread([&rig] { rig.Render(); }).join(); };
    renderOnAudioThread();
    std::array<float, 2> peaks {};
    ASSERT_TRUE(meter->GetPeak(0, peaks.data()));
    EXPECT_FLOAT_EQ(peaks[0], 0.5f);

    meter->ReleaseBus(0);
    meter.reset();
    EXPECT_FALSE(watch.expired()) << "the audio thread still holds the meter";

    renderOnAudioThread();
    EXPECT_FALSE(watch.expired()) << "its last reference was handed over, not dropped";

    rig.aux.ReleaseRetiredMeter(); // what the message thread does when the hand-over arrives
    EXPECT_TRUE(watch.expired());
}

TEST(AuxEffect, RenderingAllocatesNothing)
{
    AuxRig rig;
    rig.aux.AddInsert(std::make_shared<ScaleEffect>(1.0f));
    const std::shared_ptr<MonitoringHelper> meter = rig.aux.GetOutputMonitoringHelper();
    meter->AcquireBus(0);
    rig.Render();

    // The driver's own buffer refills happen before counting.
    for (auto& channel : rig.sends)
        channel.assign(frames, 0.5f);
    const test::ScopedAllocationCounter counter;
    rig.aux.Render(rig.context, frames);
    rig.aux.Render(rig.context, frames);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel
