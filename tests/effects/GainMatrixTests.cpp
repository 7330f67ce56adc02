// The gain matrix: identity, swap and mono-sum routings, all-zero outputs, a random 12 x 12 matrix
// against a plain matrix product, silence, gliding weights, generic ids and the factory.

#include "BusRenderFixture.h"

#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/dynamics/GainMatrix.h"

#include "engine/element/ElementParameterIds.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementFactory.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace qel::gain_matrix_tests
{

// Renders a gain matrix effect through a real bus and compares its output buffers with results
// computed independently from the same input function. Tests set weights by input and output, let
// a first block absorb the change, and then check a second block in the steady state. The glide
// test instead inspects the single block right after a change. The last test needs no bus and
// checks id mapping, defaults and creation by name.
constexpr std::uint32_t kFrames = 200;

/** Channel c, frame k: a different value everywhere, sign changes included. */
float MatrixInput(std::uint32_t c, std::uint32_t k)
{
    // No factor can be zero, so a test may divide an output by its input to recover the gain.
    // Frame 3 gives 4 x 0.01 x 1 = 0.04 in channel 0 and 4 x -0.013 x 2 = -0.104 in channel 1.
    return static_cast<float>((k % 17) + 1) * (c % 2 == 0 ? 0.01f : -0.013f) * static_cast<float>(c + 1);
}

struct MatrixFixture : effect_test::BusRenderFixture<GainMatrix, 12, kFrames, &MatrixInput>
{
    using BusRenderFixture::BusRenderFixture;

    /** Renders twice (the first block may glide to new values); the second must not allocate. */
    void Settle()
    {
        Render();
        // A failed ASSERT leaves only this helper, so the calling test still goes on to its own
        // checks.
        ASSERT_EQ(Render(), 0u) << "allocations";
    }

    void Set(std::uint32_t input, std::uint32_t output, float value)
    {
        matrix->SetFloatParameter(GainMatrix::CellId(input, output), value);
    }

    // An alias for the base class's pointer, which is constructed before this member and so can be
    // bound here.
    std::shared_ptr<GainMatrix>& matrix = effect;
};

// Cells not listed keep their defaults, 1 on the diagonal and 0 elsewhere, which is why the
// identity case sets none. A case that moves a channel must therefore also clear its diagonal
// cell, as the swap and the rotation do.
TEST(GainMatrix, RoutingTables)
{
    struct Cell
    {
        std::uint32_t input, output;
        float value;
    };
    // The cells are written input first but the expected table is indexed output first, so the two
    // read as transposes of each other. The table needs a row and a column for each channel of the
    // layout, since the check indexes it up to the fixture's channel count.
    struct Case
    {
        const char* name;
        ChannelSetType layout;
        std::vector<Cell> cells;
        // expected[o] = weights of the inputs in output o
        std::vector<std::vector<float>> expected;
    };
    const Case cases[] = {
        { "identity", ChannelSetType::Stereo, {}, { { 1, 0 }, { 0, 1 } } },
        { "swap", ChannelSetType::Stereo, { { 0, 0, 0 }, { 0, 1, 1 }, { 1, 0, 1 }, { 1, 1, 0 } }, { { 0, 1 }, { 1, 0 } } },
        { "mono sum",
          ChannelSetType::Stereo,
          { { 0, 0, 0.5f }, { 1, 0, 0.5f }, { 0, 1, 0.5f }, { 1, 1, 0.5f } },
          { { 0.5f, 0.5f }, { 0.5f, 0.5f } } },
        { "silent output", ChannelSetType::Stereo, { { 1, 1, 0 } }, { { 1, 0 }, { 0, 0 } } },
        { "negative and add", ChannelSetType::Stereo, { { 1, 0, -0.25f }, { 0, 1, 1 } }, { { 1, -0.25f }, { 1, 1 } } },
        { "mono: only the first cell", ChannelSetType::Mono, { { 0, 0, -0.75f }, { 0, 1, 1 }, { 1, 0, 1 } }, { { -0.75f } } },
        { "5.1 rotation",
          ChannelSetType::Surround51,
          { { 0, 0, 0 }, { 1, 1, 0 }, { 2, 2, 0 }, { 3, 3, 0 }, { 4, 4, 0 }, { 5, 5, 0 },
            { 0, 1, 1 }, { 1, 2, 1 }, { 2, 3, 1 }, { 3, 4, 1 }, { 4, 5, 1 }, { 5, 0, 1 } },
          { { 0, 0, 0, 0, 0, 1 }, { 1, 0, 0, 0, 0, 0 }, { 0, 1, 0, 0, 0, 0 },
            { 0, 0, 1, 0, 0, 0 }, { 0, 0, 0, 1, 0, 0 }, { 0, 0, 0, 0, 1, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps the weights of one routing out of the next.
        MatrixFixture f(c.layout);
        for (const auto& cell : c.cells)
            f.Set(cell.input, cell.output, cell.value);
        f.Settle();
        EXPECT_FALSE(f.bus->IsSilent());
        for (std::uint32_t o = 0; o < f.channels; ++o)
            for (std::uint32_t k = 0; k < kFrames; ++k)
            {
                // In "negative and add", frame 0 has inputs 0.01 and -0.026, so output 0 is 0.01 +
                // 0.25 x 0.026 = 0.0165 and output 1 is 0.01 - 0.026 = -0.016.
                float want = 0.0f;
                for (std::uint32_t i = 0; i < f.channels; ++i)
                    want += c.expected[o][i] * MatrixFixture::Input(i, k);
                ASSERT_NEAR(f.buffers[o][k], want, 1e-6f) << "output " << o << " frame " << k;
            }
    }
}

// Exact equality demands that default weights return the input unchanged, with no rounding from
// the eleven zero cells of each output.
TEST(GainMatrix, IdentityIsBitExact)
{
    MatrixFixture f(ChannelSetType::Surround102);
    f.Settle();
    for (std::uint32_t c = 0; c < f.channels; ++c)
        for (std::uint32_t k = 0; k < kFrames; ++k)
            ASSERT_EQ(f.buffers[c][k], MatrixFixture::Input(c, k)) << c << " " << k;
}

TEST(GainMatrix, RandomTwelveByTwelveEqualsPlainProduct)
{
    MatrixFixture f(ChannelSetType::Surround102);
    ASSERT_EQ(f.channels, 12u);
    // The fixed seed makes the picks repeat from run to run, so a failure can be reproduced.
    std::mt19937 random(61);
    std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
    std::array<std::array<float, 12>, 12> w {};
    for (std::uint32_t i = 0; i < 12; ++i)
        for (std::uint32_t o = 0; o < 12; ++o)
        {
            // Some exact 0s and 1s take the short forms.
            const std::uint32_t pick = random() % 8;
            // Six picks in eight draw a weight from the distribution; the other two consume no
            // further random number.
            w[i][o] = pick == 0 ? 0.0f : (pick == 1 ? 1.0f : weight(random));
            f.Set(i, o, w[i][o]);
        }
    f.Settle();
    for (std::uint32_t o = 0; o < 12; ++o)
        for (std::uint32_t k = 0; k < kFrames; ++k)
        {
            // Summing in double keeps rounding out of the reference. Outputs can reach about 15,
            // where neighbouring floats lie almost 1e-6 apart, hence a wider tolerance than in the
            // routing test.
            double want = 0.0;
            for (std::uint32_t i = 0; i < 12; ++i)
                want += static_cast<double>(w[i][o]) * MatrixFixture::Input(i, k);
            ASSERT_NEAR(f.buffers[o][k], want, 1e-5) << "output " << o << " frame " << k;
        }
}

TEST(GainMatrix, SilentBusIsLeftAlone)
{
    MatrixFixture f(ChannelSetType::Stereo);
    // This weight makes a processed block distinguishable: output 1 at frame 3 would be 0.04 -
    // 0.104 = -0.064, while the untouched buffer still holds -0.104.
    f.Set(0, 1, 1.0f);
    f.Settle();
    f.Render(true);
    EXPECT_TRUE(f.bus->IsSilent());
    EXPECT_EQ(f.buffers[1][3], MatrixFixture::Input(1, 3));
}

// A changed weight glides through the envelope's per-frame values: only that output moves, from
// the old weight towards the new, never past it.
TEST(GainMatrix, GlidingWeightMovesOnlyItsOutput)
{
    MatrixFixture f(ChannelSetType::Stereo);
    // Settling first makes the glide start from the default weight of 1, which is also the initial
    // value of the running maximum below.
    f.Settle();
    f.Set(0, 0, 0.5f);
    // One render only, because a second block could already have landed on the target and would
    // show no glide.
    f.Render();
    bool moved = false;
    float last = 1.0f;
    for (std::uint32_t k = 0; k < kFrames; ++k)
    {
        ASSERT_EQ(f.buffers[1][k], MatrixFixture::Input(1, k)) << k;
        // Output 0 takes nothing from input 1, so this quotient is exactly the weight in effect at
        // that frame.
        const float g = f.buffers[0][k] / MatrixFixture::Input(0, k);
        ASSERT_LE(g, last + 1e-6f) << k;
        ASSERT_GE(g, 0.5f - 1e-6f) << k;
        moved = moved || g < 0.999f;
        last = g;
    }
    // Without this, a weight stuck at 1 would satisfy both bounds above.
    EXPECT_TRUE(moved);
}

TEST(GainMatrix, GenericIdsFactoryAndTail)
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    GainMatrix matrix;
    struct Case
    {
        std::uint32_t generic, input, output;
    };
    // Generic ids run through the outputs of one input before the next input: input x 12 + output.
    // So 12 is input 1, output 0, and 127 = 10 x 12 + 7 is the last one mapped.
    const Case cases[] = { { 0, 0, 0 }, { 1, 0, 1 }, { 12, 1, 0 }, { 127, 10, 7 } };
    for (const auto& c : cases)
        EXPECT_EQ(matrix.MapParameterId(base + c.generic), GainMatrix::CellId(c.input, c.output)) << c.generic;
    // Ids outside the 128 mapped ones come back unchanged, whether just past the range or a common
    // parameter such as bypass.
    EXPECT_EQ(matrix.MapParameterId(base + 128), base + 128);
    EXPECT_EQ(matrix.MapParameterId(ElementParameterIds::Get().bypass), ElementParameterIds::Get().bypass);
    // Names count from 1 while cell ids count from 0. Cells beyond the generic range, such as the
    // last one, can still be reached by name.
    EXPECT_EQ(matrix.GetParameterIdByName("Gain_11_8"), GainMatrix::CellId(10, 7));
    EXPECT_EQ(matrix.GetParameterIdByName("Gain_12_12"), GainMatrix::CellId(11, 11));
    EXPECT_EQ(matrix.GetFloatParameter(GainMatrix::CellId(4, 4)), 1.0f);
    EXPECT_EQ(matrix.GetFloatParameter(GainMatrix::CellId(4, 5)), 0.0f);
    EXPECT_EQ(matrix.GetTailSamples(), 0u);
    EXPECT_EQ(matrix.GetDisplayType(), "Gain Matrix");

    RegisterBuiltInElementTypes({ &RegisterDynamicsElementTypes });
    // The cast yields null both when creation fails and when the name produces another type, so
    // one check covers both.
    EXPECT_NE(std::dynamic_pointer_cast<GainMatrix>(ElementFactory::Instance().Create("GainMatrix")), nullptr);
}

} // namespace qel::gain_matrix_tests
