// The effect rack: parallel chains summed without the dry signal, the dry input when no chain
// returns, sub-block positions, chain naming, tails, a chain being edited skipped, and the XML
// (save -> load -> save identical, no "Chains" without chains, unknown chains skipped, the
// background image path in its stored form).

#include "EffectTestKit.h"

#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/dynamics/EffectRack.h"
#include "effects/dynamics/Gain.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/SynthElementTypes.h"
#include "vfs/VFSHolder.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace qel::effect_rack_tests
{

using namespace effect_test;

std::shared_ptr<EffectRack> MakeRack()
{
    RegisterBuiltInElementTypes({ &RegisterDynamicsElementTypes, &RegisterSynthElementTypes });
    return std::dynamic_pointer_cast<EffectRack>(ElementFactory::Instance().Create("EffectRack"));
}

std::shared_ptr<Gain> MakeGain(float volume)
{
    auto gain = std::make_shared<Gain>();
    gain->SetFloatParameter(Gain::VolumeId(), volume);
    return gain;
}

/** An insert that does nothing but answer a tail. */
class TailEffect : public BasicProcessingElement
{
public:
    explicit TailEffect(std::uint32_t frames) : BasicProcessingElement("TailEffect", String()), tail(frames) {}
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return tail; }

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t, float* const*, std::uint8_t*) noexcept override {}

private:
    std::uint32_t tail;
};

/** The rack with its block routine open, to hand it a sub-block as the element model would. */
class OpenRack : public EffectRack
{
public:
    OpenRack() : EffectRack("EffectRack", String()) {}
    using EffectRack::ProcessAudio;
    ProcessingElementState& Shared() const noexcept { return GetSharedProcessingState(); }
};

std::string Save(Element& element, ElementSaveContext context = {})
{
    tinyxml2::XMLDocument document;
    element.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

bool Load(Element& element, const std::string& text)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return false;
    ElementLoadContext context;
    return element.LoadAndResolve(*document.RootElement(), context, ElementLoadContext::currentLayout);
}

TEST(EffectRack, ChainsAreSummedWithoutTheDry)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> chains; // the gains of each chain's inserts
        float expected;                         // output over input
    };
    const Case cases[] = {
        { "a new rack: one chain without inserts passes the input", { {} }, 1.0f },
        { "an empty chain and one at x0.5", { {}, { 0.5f } }, 0.5f },
        { "two chains in parallel", { { 0.5f }, { 0.25f } }, 0.75f },
        { "serial inserts within a chain", { { 0.5f, 0.5f } }, 0.25f },
        { "no chains", {}, 1.0f },
    };
    const auto input = WhiteNoise(2000, 3, 0.8f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rack = MakeRack();
        ASSERT_NE(rack, nullptr);
        ASSERT_EQ(rack->GetNumAuxes(), 1u);
        if (c.chains.empty())
            rack->ClearAuxes();
        for (std::size_t k = 0; k < c.chains.size(); ++k)
        {
            if (k > 0)
                rack->AddAux(std::make_shared<AuxEffect>(String()));
            for (const float g : c.chains[k])
                rack->GetAuxes()[k]->AddInsert(MakeGain(g));
        }
        EffectRig rig(rack, 48000.0f);
        for (const auto& pattern : BlockPatterns())
        {
            ChannelSignals io(2, input);
            EXPECT_EQ(rig.Render(io, pattern), 0u) << "allocations";
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t k = 0; k < input.size(); ++k)
                    ASSERT_FLOAT_EQ(io[ch][k], input[k] * c.expected) << ch << " " << k;
        }
    }
}

// Handed a sub-block (its channels start at the state's position), the rack reads and writes
// those frames and leaves the rest of its bus alone.
TEST(EffectRack, SubBlockIsProcessedAtItsPosition)
{
    auto rack = std::make_shared<OpenRack>();
    rack->GetAuxes()[0]->AddInsert(MakeGain(0.5f));
    constexpr std::uint32_t frames = 128;
    std::array<std::vector<float>, 2> buffers;
    std::array<float*, 2> table {};
    for (std::size_t c = 0; c < 2; ++c)
    {
        buffers[c].resize(frames);
        for (std::uint32_t k = 0; k < frames; ++k)
            buffers[c][k] = static_cast<float>(k + 1);
        table[c] = buffers[c].data();
    }
    Bus bus(ChannelSetType::Stereo, frames, table.data());
    rack->Prepare(frames, 48000.0f);
    rack->InitOutputBus(0, &bus);
    RenderContext context;
    context.SetSampleRate(48000.0f);
    bus.SetBuffers(table.data());
    bus.SetNumFrames(frames);

    auto& state = rack->Shared();
    state.subBlockPosition = 64;
    std::array<float*, 2> at { table[0] + 64, table[1] + 64 };
    std::uint8_t silent = 0;
    rack->ProcessAudio(context, state, 32, at.data(), &silent);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            const float in = static_cast<float>(k + 1);
            ASSERT_EQ(buffers[c][k], k >= 64 && k < 96 ? 0.5f * in : in) << c << " " << k;
        }
    rack->InitOutputBus(0, nullptr);
}

// A chain whose inserts another thread is editing (its insert lock held) is skipped for the
// block: here the only returning chain, so the input passes dry.
TEST(EffectRack, ChainBeingEditedIsSkippedForTheBlock)
{
    auto rack = MakeRack();
    AuxEffect& chain = *rack->GetAuxes()[0];
    chain.AddInsert(MakeGain(0.5f));
    EffectRig rig(rack, 48000.0f);
    const std::vector<float> input(256, 0.25f);

    std::atomic<bool> held { false };
    std::atomic<bool> release { false };
    std::thread editor([&] {
        const ScopedSpinLock hold(chain.GetInsertLock());
        held = true;
        for (int i = 0; i < 100000 && ! release; ++i) // bounded: never hangs the suite
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (! held)
        std::this_thread::yield();
    EXPECT_EQ(rig.RenderMono(input)[100], 0.25f);
    release = true;
    editor.join();
    EXPECT_EQ(rig.RenderMono(input)[100], 0.125f);
}

TEST(EffectRack, ChainNamesAndTails)
{
    auto rack = MakeRack();
    EXPECT_EQ(rack->GetAuxes()[0]->GetName(), "Chain1");
    EXPECT_EQ(rack->GetAuxes()[0]->GetDisplayName(), "Chain1");
    EXPECT_TRUE(rack->GetAuxes()[0]->IsRackChain());
    EXPECT_EQ(rack->GetTailSamples(), 0u);
    EXPECT_EQ(rack->GetDisplayType(), "Effect Rack");
    rack->AddAux(std::make_shared<AuxEffect>(String("Chain3")));
    rack->AddAux(std::make_shared<AuxEffect>(String()));
    ASSERT_EQ(rack->GetNumAuxes(), 3u);
    EXPECT_EQ(rack->GetAuxes()[2]->GetName(), "Chain2");
    EXPECT_EQ(rack->FindChild("Chain2"), rack->GetAuxes()[2]);

    rack->GetAuxes()[0]->AddInsert(std::make_shared<TailEffect>(4410));
    rack->GetAuxes()[1]->AddInsert(std::make_shared<TailEffect>(100));
    EXPECT_EQ(rack->GetTailSamples(), 4410u);
    rack->GetAuxes()[2]->AddInsert(std::make_shared<TailEffect>(0xFFFFFFFFu));
    EXPECT_EQ(rack->GetSignedTailSamples(), -1);

    AuxEffect* const middle = rack->GetAuxes()[1];
    rack->RemoveAux(*middle);
    EXPECT_EQ(rack->GetNumAuxes(), 2u);
    EXPECT_EQ(rack->FindChild("Chain3"), nullptr);
    AuxEffect stranger { String("Chain9") };
    rack->RemoveAux(stranger);
    EXPECT_EQ(rack->GetNumAuxes(), 2u);
    rack->ClearAuxes();
    EXPECT_EQ(rack->GetTailSamples(), 0u);
}

// A chain kept elsewhere after its removal (an undo step) points at none of the rack's buses.
TEST(EffectRack, RemovedChainLeavesTheRackBuses)
{
    auto rack = MakeRack();
    auto chain = std::make_shared<AuxEffect>(String());
    rack->AddAux(chain);
    EffectRig rig(rack, 48000.0f);
    ASSERT_EQ(chain->GetOutput(0), rack->GetChainInputBus());
    ASSERT_EQ(chain->GetOutput(1), rack->GetChainOutputBus());
    rack->RemoveAux(*chain);
    EXPECT_EQ(chain->GetOutput(0), nullptr);
    EXPECT_EQ(chain->GetOutput(1), nullptr);
    EXPECT_EQ(rack->GetNumAuxes(), 1u);
}

TEST(EffectRack, SaveLoadSaveIsIdentical)
{
    auto rack = MakeRack();
    rack->AddAux(std::make_shared<AuxEffect>(String()));
    rack->GetAuxes()[1]->AddInsert(MakeGain(0.5f));
    rack->GetAuxes()[1]->SetFloatParameter(AuxEffect::RegisterParameters().gain, 0.7f);
    const std::string first = Save(*rack);
    EXPECT_NE(first.find("<Chains>"), std::string::npos) << first;

    auto loaded = MakeRack();
    ASSERT_TRUE(Load(*loaded, first));
    ASSERT_EQ(loaded->GetNumAuxes(), 2u);
    EXPECT_EQ(loaded->GetAuxes()[1]->GetNumInserts(), 1u);
    EXPECT_TRUE(loaded->GetAuxes()[1]->IsRackChain());
    EXPECT_EQ(Save(*loaded), first);

    // And the loaded rack sounds like the saved one: x0.5 at return gain 0.7.
    EffectRig rig(loaded, 48000.0f);
    EXPECT_NEAR(rig.RenderMono(std::vector<float>(512, 1.0f))[400], 0.35f, 1e-3f);
}

TEST(EffectRack, XmlWithoutChainsAndWithUnknownOnes)
{
    auto rack = MakeRack();
    rack->ClearAuxes();
    const std::string empty = Save(*rack);
    EXPECT_EQ(empty.find("Chains"), std::string::npos) << empty;
    auto loaded = MakeRack();
    ASSERT_TRUE(Load(*loaded, empty));
    EXPECT_EQ(loaded->GetNumAuxes(), 0u);

    auto two = MakeRack();
    two->AddAux(std::make_shared<AuxEffect>(String()));
    std::string text = Save(*two);
    const auto at = text.find("<Chains>") + std::string("<Chains>").size();
    text.insert(at, "<NoSuchElementType/><Gain/>");
    auto mixed = MakeRack();
    EXPECT_TRUE(Load(*mixed, text));
    EXPECT_EQ(mixed->GetNumAuxes(), 2u) << "unknown and non-chain elements are skipped";
}

TEST(EffectRack, BackgroundImageIsStoredRelative)
{
    // Paths on the device resolve through the native root, as in every document.
    if (VFSHolder::GetInstance().FindVolume("/") == nullptr)
        VFSHolder::GetInstance().MountNativeRoot();
    auto rack = MakeRack();
    const ElementProperty image(String("/docs/racks/img/back.png"), true);
    rack->SetProperty("BackgroundImagePath", image);
    ElementSaveContext context;
    context.makeRelative = true;
    context.baseFolder = Path("/docs/racks");
    tinyxml2::XMLDocument document;
    rack->SaveToXml(document, context);
    const tinyxml2::XMLElement* const properties = document.RootElement()->FirstChildElement("Properties");
    ASSERT_NE(properties, nullptr);
    ASSERT_NE(properties->Attribute("BackgroundImagePath"), nullptr);
    EXPECT_STREQ(properties->Attribute("BackgroundImagePath"), "./img/back.png");
    EXPECT_EQ(rack->GetProperty("BackgroundImagePath"), image) << "the rack keeps the full path";

    ElementLoadContext load;
    load.baseFolder = "/docs/racks";
    auto loaded = MakeRack();
    ASSERT_TRUE(loaded->LoadFromXml(*document.RootElement(), load, ElementLoadContext::currentLayout));
    EXPECT_EQ(loaded->GetProperty("BackgroundImagePath"), image);
}

} // namespace qel::effect_rack_tests
