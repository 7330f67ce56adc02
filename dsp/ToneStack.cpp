/*
 * Turns seven resistor and capacitor values and three control positions into a running third-order
 * filter. ComputeAnalog forms the s-domain polynomials, DesignIntegrators turns them into the loop
 * gains that Process uses, and ComputeCoefficients adds the matching z-domain coefficients.
 * Components, controls and rate are plain members, so a change to them is not heard until a design
 * method runs. GlideTo either applies a target at once or records it for Process, which then moves
 * the members in steps and redesigns while the integrator states carry on.
 */
#include "dsp/ToneStack.h"

#include <algorithm>
#include <cmath>

namespace qel
{

const std::vector<ToneStackComponents>& ToneStackModels()
{
    // The factors bring the entries to ohms and farads: 250 * p is 2.5e-10 F. Row 0 doubles as the
    // constructor's default, so reordering the table changes that default.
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

// Leaves the running design as it was, so ComputeCoefficients has to follow. That call also stops
// a glide, whose next step would otherwise write over these values.
void ToneStack::SetComponents(const ToneStackComponents& row) noexcept
{
    r1 = row.r1, r2 = row.r2, r3 = row.r3, r4 = row.r4, c1 = row.c1, c2 = row.c2, c3 = row.c3;
}

ToneStack::Analog ToneStack::ComputeAnalog() const noexcept
{
    // With bass at 0, 0.5 and 1 the taper below gives about 0.000316, 0.0178 and 1.
    const float t = treble, m = middle;
    // Logarithmic bass taper: never exactly 0, so the network never degenerates.
    const float l = std::pow(10.0f, 3.5f * bass - 3.5f);
    const float m2 = m * m;
    const float r3s = r3 * r3;
    const float c123 = c1 * c2 * c3;
    Analog a {};
    // Resistance times capacitance is a time, so b1 and a1 are in seconds, b2 and a2 in seconds
    // squared, b3 and a3 in seconds cubed. Row 0 with all controls at 0.5 gives 3.13e-5 + 2.5e-4 +
    // 3.60e-4 + 5.06e-4, about 1.15e-3.
    a.b1 = t * c1 * r1 + m * c3 * r3 + l * (c1 * r2 + c2 * r2) + (c1 * r3 + c2 * r3);
    a.b2 = t * (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4) - m2 * (c1 * c3 * r3s + c2 * c3 * r3s)
           + m * (c1 * c3 * r1 * r3 + c1 * c3 * r3s + c2 * c3 * r3s)
           + l * (c1 * c2 * r1 * r2 + c1 * c2 * r2 * r4 + c1 * c3 * r2 * r4)
           + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) + (c1 * c2 * r1 * r3 + c1 * c2 * r3 * r4 + c1 * c3 * r3 * r4);
    // With treble at 1 this equals a3, so the gain tends to 1 towards the highest frequencies.
    a.b3 = l * m * (c123 * r1 * r2 * r3 + c123 * r2 * r3 * r4) - m2 * (c123 * r1 * r3s + c123 * r3s * r4)
           + m * (c123 * r1 * r3s + c123 * r3s * r4) + t * c123 * r1 * r3 * r4 - t * m * c123 * r1 * r3 * r4
           + t * l * c123 * r1 * r2 * r4;
    // No denominator term contains treble: that control moves the zeros, while the poles depend on
    // the components, bass and middle.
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

// Does not touch s0, s1 or s2, so it can run between two samples of a signal. It leaves b0..b3 and
// a1..a3 as they were.
void ToneStack::DesignIntegrators() noexcept
{
    const Analog a = ComputeAnalog();
    // Three integrators y = s + h u in a loop: the one equation of the loop is solved for the
    // highest derivative, w (A3 + A2 h + A1 h^2 + h^3) = x - s0 - (h + A1) s1 - (h^2 + A1 h + A2) s2.
    h = sampleRate > 0.0f ? 0.5 / double(sampleRate) : 0.0;
    const double a1d = a.a1, a2d = a.a2, a3d = a.a3;
    // Nested form of a3 + a2 h + a1 h^2 + h^3; at 48 kHz h is about 1.04e-5.
    const double divisor = a3d + h * (a2d + h * (a1d + h));
    // Without a rate (or a divisor) the network stays silent.
    inverseDivisor = h > 0.0 && divisor != 0.0 && std::isfinite(divisor) ? 1.0 / divisor : 0.0;
    feedback1 = h + a1d;
    feedback2 = h * (h + a1d) + a2d;
    tap1 = a.b1;
    tap2 = a.b2;
    tap3 = a.b3;
}

void ToneStack::ComputeCoefficients() noexcept
{
    // Drops what is left of a glide without applying its target; callers that want the target call
    // ApplyValues first.
    glideLeft = 0;
    DesignIntegrators();
    const Analog a = ComputeAnalog();
    // The transform runs in double: c^3 is near 10^15 at 96 kHz, and single-precision sums of such
    // terms shift the poles near z = 1 audibly at low frequencies.
    const double c = 2.0 * double(sampleRate);
    // These powers of c hide the capacitor members c2 and c3 from here on; ComputeAnalog has
    // already read those.
    const double c2 = c * c, c3 = c2 * c;
    // Numerator and denominator both carry a factor of -1, which cancels in the division by A0.
    // B0..B3 sum to 0, so the gain at DC is 0.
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

// The order is shared with ApplyValues, the target in GlideTo and the split at index 7 in Process:
// plain ohms and farads first, then the controls.
ToneStack::Values ToneStack::CurrentValues() const noexcept
{
    return { r1, r2, r3, r4, c1, c2, c3, bass, middle, treble };
}

void ToneStack::ApplyValues(const Values& v) noexcept
{
    r1 = v[0], r2 = v[1], r3 = v[2], r4 = v[3], c1 = v[4], c2 = v[5], c3 = v[6];
    bass = v[7], middle = v[8], treble = v[9];
}

void ToneStack::GlideTo(const ToneStackComponents& row, float bassTo, float middleTo, float trebleTo) noexcept
{
    const Values target { row.r1, row.r2, row.r3, row.r4, row.c1, row.c2, row.c3, bassTo, middleTo, trebleTo };
    // With the states at zero a jump causes no transient, and without a rate no glide length can
    // be worked out.
    if (atRest || ! (sampleRate > 0.0f))
    {
        ApplyValues(target);
        ComputeCoefficients();
        return;
    }
    // Repeating the same target during a glide must not restart it, or a caller that sends its
    // settings for each block would never arrive.
    if (glideLeft > 0 ? target == glideTarget : target == CurrentValues())
        return;
    // A new target in mid-glide starts from the values reached so far, so nothing jumps.
    glideFrom = CurrentValues();
    glideTarget = target;
    // At 48 kHz this is 480 samples, or 60 steps of 8.
    glideLength = std::max(1, static_cast<int>(glideSeconds * sampleRate));
    glideLeft = glideLength;
    stepLeft = 0;
}

void ToneStack::ClearState() noexcept
{
    s0 = s1 = s2 = 0.0;
    atRest = true;
    if (glideLeft > 0)
    {
        ApplyValues(glideTarget);
        ComputeCoefficients();
    }
}

void ToneStack::Process(float* buffer, int count) noexcept
{
    int done = 0;
    while (done < count)
    {
        int run = count - done;
        if (glideLeft > 0)
        {
            // stepLeft survives between calls, so steps stay 8 samples apart whatever the block
            // size: a call of 5 samples leaves 3 for the next.
            if (stepLeft == 0)
            {
                // One step of the glide: components geometrically, controls linearly.
                glideLeft = std::max(0, glideLeft - glideStep);
                if (glideLeft == 0)
                {
                    ApplyValues(glideTarget);
                    ComputeCoefficients();
                }
                else
                {
                    const float t = 1.0f - float(glideLeft) / float(glideLength);
                    Values v {};
                    // A ratio needs a nonzero start value. Halfway from 250 k to 1 M this gives
                    // 500 k.
                    for (std::size_t k = 0; k < 7; ++k)
                        v[k] = glideFrom[k] * std::pow(glideTarget[k] / glideFrom[k], t);
                    for (std::size_t k = 7; k < v.size(); ++k)
                        v[k] = glideFrom[k] + (glideTarget[k] - glideFrom[k]) * t;
                    ApplyValues(v);
                    // The transfer function is not refreshed during the glide; ComputeCoefficients
                    // does that at the last step.
                    DesignIntegrators();
                }
                stepLeft = glideStep;
            }
            run = std::min(run, stepLeft);
            stepLeft -= run;
        }
        for (int i = done; i < done + run; ++i)
        {
            const double x = buffer[i];
            // Solving for w first gives the loop its feedback without a one-sample delay; u2, u1
            // and u0 then follow by integration.
            const double w = (x - s0 - feedback1 * s1 - feedback2 * s2) * inverseDivisor;
            const double u2 = s2 + h * w;
            const double u1 = s1 + h * u2;
            const double u0 = s0 + h * u1;
            buffer[i] = float(tap1 * u1 + tap2 * u2 + tap3 * w);
            // Each state becomes the integrator's output plus h times its input, the half of the
            // trapezoid that belongs to the next sample.
            s0 = u0 + h * u1;
            s1 = u1 + h * u2;
            s2 = u2 + h * w;
        }
        done += run;
    }
    // An empty call processes nothing, so GlideTo may still jump afterwards.
    if (count > 0)
        atRest = false;
}

} // namespace qel
