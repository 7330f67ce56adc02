#include "dsp/Windows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{

namespace windows
{

double Normalise(float* values, int n, int mode, double sum) noexcept
{
    const double m = mode == int(WindowNormalisation::rms) ? std::sqrt(sum / n) : sum / n;
    if (mode == int(WindowNormalisation::none) || m == 0.0)
        return m;
    const float scale = float(1.0 / m);
    for (int j = 0; j < n; ++j)
        values[j] *= scale;
    return m;
}

} // namespace windows

double ApplyCosineWindow(float* values, int n, int mode, float power) noexcept
{
    if (n <= 0)
        return 0.0;
    const double squared = mode == int(WindowNormalisation::rms);
    double sum = 0.0;
    for (int j = 0; j < (n + 1) / 2; ++j)
    {
        double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (j + 0.5) / n);
        if (power != 1.0f)
            w = std::pow(w, double(power));
        values[j] = float(w);
        values[n - 1 - j] = float(w);
        const double term = squared ? w * w : w;
        sum += (j == n - 1 - j) ? term : 2.0 * term;
    }
    return windows::Normalise(values, n, mode, sum);
}

double BesselI0(double x) noexcept
{
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 49; ++k)
    {
        term *= 0.5 * x / k;
        const double t2 = term * term;
        sum += t2;
        if (t2 < 1e-10 * sum)
            break;
    }
    return sum;
}

double ApplyKaiserWindow(float* values, int n, int mode, double beta) noexcept
{
    if (n <= 0)
        return 1.0;
    const double squared = mode == int(WindowNormalisation::rms);
    const double d = BesselI0(beta);
    const double half = n > 1 ? 0.5 * (n - 1) : 1.0;
    double sum = 0.0;
    for (int j = 0; j < (n + 1) / 2; ++j)
    {
        const double r = (j - 0.5 * (n - 1)) / half;
        const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / d;
        const double term = squared ? w * w : w;
        values[j] = float(values[j] * w);
        if (j != n - 1 - j)
        {
            values[n - 1 - j] = float(values[n - 1 - j] * w);
            sum += 2.0 * term;
        }
        else
        {
            sum += term;
        }
    }
    const double m = windows::Normalise(values, n, mode, sum);
    if (mode == int(WindowNormalisation::none))
        return m;
    return m == 0.0 ? 1.0 : 1.0 / m;
}

float KaiserWindowVector(std::vector<float>& values, int mode, double beta) noexcept
{
    return float(ApplyKaiserWindow(values.data(), int(values.size()), mode, beta));
}

int ArgMax(const float* values, int from, int to) noexcept
{
    int best = from;
    for (int i = from + 1; i < to; ++i)
        if (values[i] > values[best])
            best = i;
    return best;
}

void ReadRampedLinear(float* out, const float* table, int count, float start, float end) noexcept
{
    if (count <= 0)
        return;
    const double step = (double(end) - double(start)) / count;
    double position = start;
    for (int i = 0; i < count; ++i, position += step)
    {
        const double k = std::floor(position);
        const auto index = static_cast<long>(k);
        const float h = float(position - k);
        const float y0 = table[index];
        out[i] = y0 + h * (table[index + 1] - y0);
    }
}

void ReadRampedCubic(float* out, const float* table, int count, float start, float end) noexcept
{
    if (count <= 0)
        return;
    const float span = end - start;
    for (int i = 0; i < count; ++i)
    {
        const float p = start + span * float(i) / float(count);
        const float k = std::floor(p);
        const auto index = static_cast<long>(k);
        const float h = p - k;
        const float ym = table[index - 1];
        const float y0 = table[index];
        const float y1 = table[index + 1];
        const float y2 = table[index + 2];
        const float c1 = y1 - ym / 3.0f - y0 * 0.5f - y2 / 6.0f;
        const float c2 = (ym + y1) * 0.5f - y0;
        const float c3 = (y2 - ym) / 6.0f + (y0 - y1) * 0.5f;
        out[i] = y0 + h * (c1 + h * (c2 + h * c3));
    }
}

} // namespace qel
