/*
 * Checks how the parameter registry hands out ids, stores descriptions and answers lookups, also
 * while another thread changes it. Most tests build a registry of their own, so ids start at 1 and
 * can be written as plain numbers; the shared instance serves the static initialisation test.
 * Registering returns an id, and that id is the key for the later lookups, relabelling and
 * removal. Several tests keep pointers from a lookup and use them after further changes, because
 * stored descriptions have to stay in place.
 */
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qel
{
namespace
{

// Builds a float description in which just the name and range vary between tests. Its id is 0
// until a registry stores a copy.
ParameterDescription<float> Float(const char* name, float min = 0.0f, float max = 1.0f)
{
    return ParameterDescription<float>(name, min, max, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite,
                                       ParameterScope::State, 0.5f, 32);
}

// Registered while static objects are initialised, as element types do; this translation unit
// may be initialised before or after any other.
const std::uint32_t staticallyRegisteredId = ParameterRegistry::GetInstance().RegisterFloat(Float("StaticGain"));

TEST(ParameterRegistry, RegistrationDuringStaticInitialisationIsKept)
{
    // The test compares the id with 0 and not with a fixed number, since the order in which
    // translation units register into the shared instance is not fixed.
    const auto& registry = ParameterRegistry::GetInstance();
    EXPECT_NE(staticallyRegisteredId, 0u);
    EXPECT_EQ(registry.GetKind(staticallyRegisteredId), ParameterKind::Float);
    EXPECT_EQ(registry.GetName(staticallyRegisteredId), "StaticGain");
    ASSERT_NE(registry.FindFloat(staticallyRegisteredId), nullptr);
    EXPECT_EQ(registry.FindFloat(staticallyRegisteredId)->GetId(), staticallyRegisteredId);
    EXPECT_EQ(&ParameterRegistry::GetInstance(), &registry);
}

TEST(ParameterRegistry, IdsRunOnOneCounterAcrossKinds)
{
    // Ids start at 1, which leaves 0 free to mean "not registered". A name without a description
    // uses up a number as well, so the five registrations end at 5 and id 6 is still unknown.
    ParameterRegistry registry;
    EXPECT_EQ(registry.RegisterFloat(Float("Gain")), 1u);
    EXPECT_EQ(registry.RegisterInt(ParameterDescription<int>("Mode", 0, 0, 3, ParameterUnit::Generic)), 2u);
    EXPECT_EQ(registry.RegisterBool(ParameterDescription<bool>("Bypass", false)), 3u);
    EXPECT_EQ(registry.RegisterString(ParameterDescription<String>("Label", String())), 4u);
    EXPECT_EQ(registry.RegisterName(String("Param0")), 5u);

    EXPECT_EQ(registry.GetKind(1), ParameterKind::Float);
    EXPECT_EQ(registry.GetKind(2), ParameterKind::Int);
    EXPECT_EQ(registry.GetKind(3), ParameterKind::Bool);
    EXPECT_EQ(registry.GetKind(4), ParameterKind::String);
    EXPECT_EQ(registry.GetKind(5), ParameterKind::NameOnly);
    EXPECT_EQ(registry.GetKind(6), ParameterKind::Unknown);
}

TEST(ParameterRegistry, FindsOnlyByTheRegisteredKind)
{
    // A lookup of the wrong kind gives null instead of a description of another type. The same
    // holds for an id that has just a name and for 99, which was not handed out here.
    ParameterRegistry registry;
    const auto floatId = registry.RegisterFloat(Float("Gain"));
    const auto intId = registry.RegisterInt(ParameterDescription<int>("Mode", 0, 0, 3, ParameterUnit::Generic));
    const auto nameId = registry.RegisterName(String("Param0"));

    EXPECT_NE(registry.FindFloat(floatId), nullptr);
    EXPECT_EQ(registry.Find<float>(floatId), registry.FindFloat(floatId));
    EXPECT_EQ(registry.FindInt(floatId), nullptr);
    EXPECT_NE(registry.FindInt(intId), nullptr);
    EXPECT_EQ(registry.FindFloat(intId), nullptr);
    EXPECT_EQ(registry.FindBool(nameId), nullptr);
    EXPECT_EQ(registry.FindString(99), nullptr);
}

TEST(ParameterRegistry, StoresACopyThatCarriesTheId)
{
    ParameterRegistry registry;
    // The id is written to the stored copy and not to the caller's object, so local keeps id 0 and
    // could be registered again as a separate parameter.
    auto local = Float("Cutoff", 20.0f, 20000.0f);
    local.SetDisplayName(String("Cutoff Frequency"));
    const auto id = registry.RegisterFloat(local);

    EXPECT_EQ(local.GetId(), 0u);
    const auto* stored = registry.FindFloat(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &local);
    EXPECT_EQ(stored->GetId(), id);
    EXPECT_EQ(stored->GetMax(), 20000.0f);
    EXPECT_EQ(stored->GetDisplayName(), "Cutoff Frequency");
    EXPECT_EQ(stored->GetModulationMapper(), local.GetModulationMapper());

    // The local object may go; the stored copy is independent of it.
    local.SetDisplayName(String("Changed"));
    EXPECT_EQ(stored->GetDisplayName(), "Cutoff Frequency");
}

TEST(ParameterRegistry, UnknownIdsGiveNeutralAnswers)
{
    ParameterRegistry registry;
    registry.RegisterFloat(Float("Gain"));
    // Id 1 is the one registered here, so the loop covers 0, the next free id, a far larger one
    // and the highest 32-bit value. The last two must be rejected without reading outside the id
    // table.
    for (std::uint32_t id : { 0u, 2u, 4096u, 0xFFFFFFFFu })
    {
        EXPECT_FALSE(registry.IsRegistered(id));
        EXPECT_EQ(registry.GetKind(id), ParameterKind::Unknown);
        EXPECT_TRUE(registry.GetName(id).IsEmpty());
        EXPECT_TRUE(registry.GetLabel(id).IsEmpty());
        const auto description = registry.GetDescription(id);
        EXPECT_EQ(description.GetFlags(), 0x1C5);
        EXPECT_EQ(description.GetKind(), ParameterKind::Unknown);
        EXPECT_EQ(description.GetId(), 0u);
        EXPECT_TRUE(description.GetName().IsEmpty());
        // Changing or removing an unknown id has to return quietly; callers need not check the id
        // first.
        registry.SetLabel(id, String("x"));
        registry.Unregister(id);
    }
}

TEST(ParameterRegistry, NamesRepeatUnderDifferentIds)
{
    // The name is not a key: registering it twice neither fails nor returns the first id.
    ParameterRegistry registry;
    const auto a = registry.RegisterFloat(Float("Gain"));
    const auto b = registry.RegisterFloat(Float("Gain"));
    EXPECT_NE(a, b);
    EXPECT_EQ(registry.GetName(a), "Gain");
    EXPECT_EQ(registry.GetName(b), "Gain");
}

TEST(ParameterRegistry, UnregisteredIdsAreNeverReused)
{
    ParameterRegistry registry;
    for (int i = 0; i < 7; ++i)
        registry.RegisterFloat(Float("P"));
    // Seven registrations in a new registry make 7 the latest id. Pointer and reference are taken
    // before the removal so that they can be read again after it.
    const auto* stored = registry.FindFloat(7);
    const String& name = registry.GetName(7);

    registry.Unregister(7);
    EXPECT_EQ(registry.GetKind(7), ParameterKind::Unknown);
    EXPECT_FALSE(registry.IsRegistered(7));
    EXPECT_EQ(registry.FindFloat(7), nullptr);
    // The freed number 7 is skipped. If it were handed out again, an old holder of id 7 would
    // reach a different parameter.
    EXPECT_EQ(registry.RegisterBool(ParameterDescription<bool>("B", true)), 8u);

    // What a reader obtained before the removal stays readable.
    EXPECT_EQ(stored->GetName(), "P");
    EXPECT_EQ(name, "P");
}

TEST(ParameterRegistry, NameOnlyIdsHaveNoDescription)
{
    ParameterRegistry registry;
    const auto id = registry.RegisterName(String("Param3"));
    EXPECT_EQ(registry.GetKind(id), ParameterKind::NameOnly);
    EXPECT_EQ(registry.GetName(id), "Param3");
    // A label lives in the description, and a name-only id has none. Setting one therefore has no
    // effect, and GetLabel stays empty instead of falling back to the name.
    registry.SetLabel(id, String("Label"));
    EXPECT_TRUE(registry.GetLabel(id).IsEmpty());
    EXPECT_EQ(registry.GetDescription(id).GetFlags(), 0x1C5);
}

TEST(ParameterRegistry, SetLabelChangesTheDisplayNameOnly)
{
    ParameterRegistry registry;
    const auto id = registry.RegisterInt(ParameterDescription<int>("Knob1", 0, 0, 127, ParameterUnit::Generic));
    // Before a label is set, GetLabel gives the name. Afterwards the new text is seen through the
    // label, the stored description and GetDescription alike, while the name stays "Knob1".
    EXPECT_EQ(registry.GetLabel(id), "Knob1");

    registry.SetLabel(id, String("Brightness"));
    EXPECT_EQ(registry.GetLabel(id), "Brightness");
    EXPECT_EQ(registry.FindInt(id)->GetDisplayName(), "Brightness");
    EXPECT_EQ(registry.GetName(id), "Knob1");
    EXPECT_EQ(registry.FindInt(id)->GetName(), "Knob1");
    EXPECT_EQ(registry.GetDescription(id).GetDisplayName(), "Brightness");
}

TEST(ParameterRegistry, ConsecutiveRegistrationsGetConsecutiveIds)
{
    ParameterRegistry registry;
    registry.RegisterBool(ParameterDescription<bool>("Bypass", false));
    // Bypass takes id 1, so the block starts at 2 and runs to 129. With no gaps between them,
    // parameter n of the block can be reached as first + n.
    const auto first = registry.RegisterName(String("Param0"));
    for (std::uint32_t i = 1; i < 128; ++i)
        EXPECT_EQ(registry.RegisterName(String("Param%1").Arg(static_cast<int>(i))), first + i);
    EXPECT_EQ(registry.GetName(first + 127), "Param127");
}

TEST(ParameterRegistry, StoredDescriptionsNeverMove)
{
    ParameterRegistry registry;
    // Holds the addresses as they were right after each registration. If growth moved the
    // descriptions, these pointers would dangle.
    std::vector<const ParameterDescription<float>*> stored;
    // Enough to fill several leaves of the id table.
    for (int i = 0; i < 10000; ++i)
        stored.push_back(registry.FindFloat(registry.RegisterFloat(Float("P", 0.0f, static_cast<float>(i)))));

    for (std::size_t i = 0; i < stored.size(); ++i)
    {
        // Ids start at 1 while the vector starts at 0, hence i + 1. The maximum was set to i, so
        // it also shows that each pointer still leads to its own description.
        ASSERT_EQ(registry.FindFloat(static_cast<std::uint32_t>(i + 1)), stored[i]);
        EXPECT_EQ(stored[i]->GetMax(), static_cast<float>(i));
    }
}

TEST(ParameterRegistry, ReadersNeedNoLockWhileScriptsRegisterRelabelAndUnregister)
{
    // Readers on other threads (the audio thread among them) look ids up while one thread changes
    // the table. Run under the sanitizers, this shows the reads are free of races and of freed
    // memory.
    ParameterRegistry registry;
    // These ids are relabelled but not removed during the run, so readers always find some live
    // entries whose display name is changing.
    constexpr std::uint32_t fixedCount = 64;
    for (std::uint32_t i = 0; i < fixedCount; ++i)
        registry.RegisterFloat(Float("Fixed"));

    std::atomic<bool> done { false };
    // The highest id handed out so far; it is raised after a registration has returned, so a
    // reader that sees the new number can look up the finished entry.
    std::atomic<std::uint32_t> highest { fixedCount };

    const auto reader = [&] {
        std::size_t seen = 0;
        while (!done.load(std::memory_order_acquire))
        {
            // Reads 8 ids beyond the published end on purpose, to hit entries that are empty or
            // being registered at that moment.
            const std::uint32_t top = highest.load(std::memory_order_acquire) + 8;
            for (std::uint32_t id = 1; id <= top; ++id)
            {
                // The pointer is used after the lookup has returned, while the writer may be
                // unregistering the same id. This relies on removed descriptions staying readable.
                if (const auto* description = registry.FindFloat(id))
                    seen += description->GetDisplayName().GetLength() + description->GetId();
                // Kind, name and label are separate lookups, so they may see different states of
                // one id. The loop sums them up without expecting them to agree.
                seen += static_cast<std::size_t>(registry.GetKind(id));
                seen += registry.GetName(id).GetLength() + registry.GetLabel(id).GetLength();
            }
        }
        return seen;
    };

    // The readers use the registry and both atomics by reference, so they must be joined before
    // these locals go out of scope.
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] { (void)reader(); });

    for (int round = 0; round < 300; ++round)
    {
        const auto id = registry.RegisterFloat(Float("Widget"));
        highest.store(id, std::memory_order_release);
        registry.SetLabel(id, String("Widget %1").Arg(round));
        // The remainder keeps the id within 1 to 64. Over 300 rounds each fixed entry is
        // relabelled at least four times while it may be being read.
        registry.SetLabel(1 + static_cast<std::uint32_t>(round) % fixedCount, String("Fixed %1").Arg(round));
        // Removes the entry of each even round and keeps the others, so that readers meet live and
        // removed ids side by side.
        if (round % 2 == 0)
            registry.Unregister(id);
    }
    // Has to come before the joins, because the readers loop until they see it.
    done.store(true, std::memory_order_release);
    for (auto& thread : readers)
        thread.join();

    // Round 0 registered id 65 and removed it; round 1 registered id 66 and kept it with the label
    // "Widget 1".
    EXPECT_EQ(registry.GetKind(fixedCount + 1), ParameterKind::Unknown);
    EXPECT_EQ(registry.GetLabel(fixedCount + 2), "Widget 1");
}

} // namespace
} // namespace qel
