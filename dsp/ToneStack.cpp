#include "dsp/ToneStack.h"

#include <cmath>

namespace qel
{

const std::vector<ToneStackComponents>& ToneStackModels()
{
    constexpr float k = 1e3f, M = 1e6f, p = 1e-12f, n = 1e-9f;
    static const std::vector<ToneStackComponents> models = {
        { "Bass", 250 * k, 1 * M, 25 * k, 56 * k, 250 * p, 20 * n, 20 * n },
        { "Mesa", 250 * k, 250 * k, 25 * k, 100 * k, 250 * p, 100 * n, 47 * n },
        { "Twin", 250 * k, 250 * k, 10 * k, 100 * k, 120 * p, 100 * n, 47 * n },
        { "Prince", 250 * k, 250 * k, 4.8f * k, 100 * k, 250 * p, 100 * n, 47 * n },
        { "JC 800", 220 * k, 1 * M, 22 * k, 33 * k, 470 * p, 22 * n, 22 * n },
        { "JC 2000", 250 * k, 1 * M, 25 * k, 56 * k, 500 * p, 22 * n, 22 * n },
        { "JTM45", 250 * k, 1 * M, 25 * k, 33 * k, 270 * p, 22 * n, 22 * n },
        { "Major Lead", 250 * k, 1 * M, 25 * k, 33 * k, 500 * p, 22 * n, 22 * n },
        { "M2199", 250 * k, 250 * k, 25 * k, 56 * k, 250 * p, 47 * n, 47 * n },
        { "AC-30", 1 * M, 1 * M, 10 * k, 100 * k, 50 * p, 22 * n, 22 * n },
        { "AC-15", 220 * k, 220 * k, 220 * k, 100 * k, 470 * p, 100 * n, 47 * n },
        { "SLO 100", 250 * k, 1 * M, 25 * k, 47 * k, 470 * p, 20 * n, 20 * n },
        { "MIG 100H", 500 * k, 1 * M, 10 * k, 47 * k, 470 * p, 22 * n, 22 * n },
        { "C20", 250 * k, 250 * k, 20 * k, 68 * k, 270 * p, 22 * n, 22 * n },
        { "GX20", 250 * k, 250 * k, 10 * k, 100 * k, 270 * p, 100 * n, 40 * n },
        { "Cube", 250 * k, 250 * k, 10 * k, 41 * k, 240 * p, 33 * n, 82 * n },
        { "Jazz chorus", 250 * k, 250 * k, 10 * k, 100 * k, 150 * p, 82 * n, 47 * n },
        { "VL-501", 250 * k, 1 * M, 25 * k, 32 * k, 470 * p, 22 * n, 22 * n },
        { "Triple Giant", 250 * k, 1 * M, 33 * k, 51 * k, 220 * p, 15 * n, 47 * n },
        { "Trio", 220 * k, 1 * M, 22 * k, 68 * k, 470 * p, 22 * n, 22 * n },
        { "H&K", 220 * k, 220 * k, 10 * k, 100 * k, 220 * p, 47 * n, 47 * n },
        { "H&K Tube 0", 500 * k, 1 * M, 25 * k, 47 * k, 150 * p, 22 * n, 22 * n },
        { "F", 250 * k, 250 * k, 10 * k, 100 * k, 250 * p, 100 * n, 47 * n },
        { "F blues", 250 * k, 250 * k, 25 * k, 100 * k, 250 * p, 22 * n, 22 * n },
        { "F Hot Rod", 250 * k, 250 * k, 25 * k, 130 * k, 250 * p, 100 * n, 22 * n },
        { "gs12", 1 * M, 1 * M, 94 * k, 270 * k, 25 * p, 60 * n, 20 * n },
    };
    return models;
}

ToneStack::ToneStack() noexcept
{
    const ToneStackComponents& row = ToneStackModels().front();
    r1 = row.r1, r2 = row.r2, r3 = row.r3, r4 = row.r4, c1 = row.c1, c2 = row.c2, c3 = row.c3;
}

void ToneStack::SetComponents(const ToneStackComponents& row) noexcept
{
    r1 = row.r1, r2 = row.r2, r3 = row.r3, r4 = row.r4, c1 = row.c1, c2 = row.c2, c3 = row.c3;
}

ToneStack::Analog ToneStack::ComputeAnalog() const noexcept
{
    const float t = treble, m = middle;
    // Logarithmic bass taper: never exactly 0, so the network never degenerates.
    const float l = std::pow(10.0f, 3.5f * bass - 3.5f);
    const float m2 = m * m;
    const float r3s = r3 * r3;
    const float c123 = c1 * c2 * c3;
    Analog a {};
    a.b1 = t * c1 * r1 + m * c3 * r3 + l * (c1 * r2 + c2 * r2) + (c1 * r3 + c2 * r3);
    a.b2 = t * (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4) - m2 * (c1 * c3 * r3s + c2 * c3 * r3s)
           + m * (c1 * c3 * r1 * r3 + c1 * c3 * r3s + c2 * c3 * r3s)
           + l * (c1 * c2 * r1 * r2 + c1 * c2 * r2 * r4 + c1 * c3 * r2 * r4)
           + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) + (c1 * c2 * r1 * r3 + c1 * c2 * r3 * r4 + c1 * c3 * r3 * r4);
    a.b3 = l * m * (c123 * r1 * r2 * r3 + c123 * r2 * r3 * r4) - m2 * (c123 * r1 * r3s + c123 * r3s * r4)
           + m * (c123 * r1 * r3s + c123 * r3s * r4) + t * c123 * r1 * r3 * r4 - t * m * c123 * r1 * r3 * r4
           + t * l * c123 * r1 * r2 * r4;
    a.a1 = (c1 * r1 + c1 * r3 + c2 * r3 + c2 * r4 + c3 * r4) + m * c3 * r3 + l * (c1 * r2 + c2 * r2);
    a.a2 = m * (c1 * c3 * r1 * r3 - c2 * c3 * r3 * r4 + c1 * c3 * r3s + c2 * c3 * r3s)
           + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) - m2 * (c1 * c3 * r3s + c2 * c3 * r3s)
           + l * (c1 * c2 * r2 * r4 + c1 * c2 * r1 * r2 + c1 * c3 * r2 * r4 + c2 * c3 * r2 * r4)
           + (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4 + c1 * c2 * r3 * r4 + c1 * c2 * r1 * r3 + c1 * c3 * r3 * r4
              + c2 * c3 * r3 * r4);
    a.a3 = l * m * (c123 * r1 * r2 * r3 + c123 * r2 * r3 * r4) - m2 * (c123 * r1 * r3s + c123 * r3s * r4)
           + m * (c123 * r3s * r4 + c123 * r1 * r3s - c123 * r1 * r3 * r4) + l * c123 * r1 * r2 * r4
           + c123 * r1 * r3 * r4;
    return a;
}

void ToneStack::ComputeCoefficients() noexcept
{
    const Analog a = ComputeAnalog();
    // The transform runs in double: c^3 is near 10^15 at 96 kHz, and single-precision sums of such
    // terms shift the poles near z = 1 audibly at low frequencies.
    const double c = 2.0 * double(sampleRate);
    const double c2 = c * c, c3 = c2 * c;
    const double B0 = -a.b1 * c - a.b2 * c2 - a.b3 * c3;
    const double B1 = -a.b1 * c + a.b2 * c2 + 3.0 * a.b3 * c3;
    const double B2 = a.b1 * c + a.b2 * c2 - 3.0 * a.b3 * c3;
    const double B3 = a.b1 * c - a.b2 * c2 + a.b3 * c3;
    const double A0 = -1.0 - a.a1 * c - a.a2 * c2 - a.a3 * c3;
    const double A1 = -3.0 - a.a1 * c + a.a2 * c2 + 3.0 * a.a3 * c3;
    const double A2 = -3.0 + a.a1 * c + a.a2 * c2 - 3.0 * a.a3 * c3;
    const double A3 = -1.0 + a.a1 * c - a.a2 * c2 + a.a3 * c3;
    b0 = B0 / A0;
    b1 = B1 / A0;
    b2 = B2 / A0;
    b3 = B3 / A0;
    a1 = A1 / A0;
    a2 = A2 / A0;
    a3 = A3 / A0;
}

void ToneStack::Process(float* buffer, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const double x = buffer[i];
        const double y = b0 * x + b1 * x1 + b2 * x2 + b3 * x3 - (a1 * y1 + a2 * y2 + a3 * y3);
        x3 = x2;
        x2 = x1;
        x1 = x;
        y3 = y2;
        y2 = y1;
        y1 = y;
        buffer[i] = float(y);
    }
}

} // namespace qel
