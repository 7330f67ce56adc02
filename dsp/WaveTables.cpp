#include "dsp/WaveTables.h"

#include <cmath>

namespace qel
{
namespace
{

// 2 pi / 256 and 2 / 255 as the single-precision constants the tables were always built with.
// The products are rounded to float before sinf, so the guard point of the sine table is
// sinf(float(2 pi)) = 1.7484555e-07, not 0.
constexpr float kAngleStep = 0.024543693f;
constexpr float kSawStep = 0.007843138f;

// 1 / h for the odd harmonics 1, 3, ..., 17 of the soft square.
constexpr float kSoftSquareWeights[] = { 1.0f,        0.33333334f, 0.2f,
                                         0.14285715f, 0.11111111f, 0.09090909f,
                                         0.07692308f, 0.06666667f, 0.05882353f };

struct TableSet
{
    float tables[WaveTables::kNumShapes][WaveTables::kTableSize];
    const float* pointers[WaveTables::kNumShapes];

    TableSet() noexcept
    {
        constexpr int n = WaveTables::kCycleLength;
        float* sine = tables[static_cast<int>(WaveShape::Sine)];
        float* square = tables[static_cast<int>(WaveShape::Square)];
        float* triangle = tables[static_cast<int>(WaveShape::Triangle)];
        float* sawUp = tables[static_cast<int>(WaveShape::SawUp)];
        float* sawDown = tables[static_cast<int>(WaveShape::SawDown)];
        float* softSquare = tables[static_cast<int>(WaveShape::SoftSquare)];

        for (int k = 0; k <= n; ++k)
            sine[k] = std::sin(static_cast<float>(k) * kAngleStep);

        for (int k = 0; k < n; ++k)
        {
            square[k] = k < 128 ? 1.0f : -1.0f;

            const auto fk = static_cast<float>(k);
            if (k < 64)
                triangle[k] = fk / 64.0f;
            else if (k < 128)
                triangle[k] = (128.0f - fk) / 64.0f;
            else if (k < 192)
                triangle[k] = -(fk - 128.0f) / 64.0f;
            else
                triangle[k] = (fk - 256.0f) / 64.0f;

            const float sawProduct = fk * kSawStep;
            sawUp[k] = sawProduct - 1.0f;
            sawDown[k] = 1.0f - sawProduct;

            const float angle = fk * kAngleStep;
            float sum = 0.0f;
            for (int i = 0; i < 9; ++i)
            {
                const auto harmonic = static_cast<float>(2 * i + 1);
                sum = std::fma(kSoftSquareWeights[i], std::sin(angle * harmonic), sum);
            }
            softSquare[k] = sum * 0.8f;
        }

        square[n] = -1.0f;
        triangle[n] = 0.0f;
        sawUp[n] = sawUp[n - 1];
        sawDown[n] = sawDown[n - 1];
        softSquare[n] = softSquare[n - 1];

        for (int s = 0; s < WaveTables::kNumShapes; ++s)
            pointers[s] = tables[s];
    }
};

// Built on first use, so users in other translation units' static initialisers are safe.
const TableSet& GetTableSet() noexcept
{
    static const TableSet set;
    return set;
}

// Builds the tables during static initialisation, before any audio thread can run, so the first
// read on the audio thread never pays for the build.
[[maybe_unused]] const float* const* const buildAtStartUp = WaveTables::GetAll();

} // namespace

const float* WaveTables::Get(WaveShape shape) noexcept
{
    return GetTableSet().pointers[static_cast<int>(shape)];
}

const float* const* WaveTables::GetAll() noexcept
{
    return GetTableSet().pointers;
}

} // namespace qel
