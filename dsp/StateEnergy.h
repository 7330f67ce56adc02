#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace qel
{

/** The energy of the N states s of a linear recursion s' = A s + B x under one stable design:
    E(s) = s^T P s with A^T P A - P = -I, P scaled to a trace of 1. With zero input E falls at
    every step the design runs, and the scale leaves only the shape of P to the design.

    A recursion whose design changes while it runs (automation, modulation) carries its states
    into the new design through CarryFactor: a state whose energy would grow under the new design
    is scaled down to the energy it had, any other is kept as it is. Then no sequence of stable
    designs, however fast it switches, pumps the states up: with zero input their energy never
    grows, with bounded input it stays bounded. Kept unchanged, the memories of a resonant
    recursion switched between two stable designs every frame or two can grow without end (a
    parametric pump: the energy each switch adds outruns the decay), although either design
    held is stable.

    Plain value type; Of solves an N(N+1)/2 linear system (about 1,100 multiply-adds for N = 5),
    the rest is a few multiply-adds per state. No allocation; any thread. */
template <std::size_t N>
class StateEnergy
{
public:
    /** A design's matrix A, row by row. */
    using Matrix = std::array<double, N * N>;

    /** The energy of design a's states; none (IsValid false) when a is not stable or not finite,
        or when P is too ill-conditioned for double precision to show it positive definite (the
        direct form of four poles near z = 1, a low band at 384 kHz). */
    [[nodiscard]] static StateEnergy Of(const Matrix& a) noexcept;

    [[nodiscard]] bool IsValid() const noexcept { return valid; }

    /** E(s) = s^T P s; 0 when there is none. */
    [[nodiscard]] double Measure(const double* s) const noexcept;

    /** The factor by which states s, shaped by design `from`, carry on in this design: 1 when their
        energy here is no larger than there, else the factor that brings it back to that. 1 too
        when either design has none (nothing to measure: the owner's own rules hold the states),
        0 (start at rest) when a value is not finite. */
    [[nodiscard]] double CarryFactor(const StateEnergy& from, const double* s) const noexcept
    {
        return CarryFactor(from, s, s);
    }

    /** The same for an owner whose states change their scale with the design (before: as design
        `from` ran them; after: as this design takes them): 1 when their energy after is no larger
        than before, else the factor that brings it back to that. */
    [[nodiscard]] double CarryFactor(const StateEnergy& from, const double* before, const double* after) const noexcept;

private:
    Matrix p {};
    bool valid = false;
};

template <std::size_t N>
StateEnergy<N> StateEnergy<N>::Of(const Matrix& a) noexcept
{
    // P is symmetric: one unknown per entry on or above the diagonal. Equation (i, j):
    // sum over k, l of a[k][i] P[k][l] a[l][j], less P[i][j], is -1 on the diagonal, 0 off it.
    constexpr std::size_t unknowns = N * (N + 1) / 2;
    std::array<std::array<std::size_t, N>, N> index {};
    for (std::size_t i = 0, n = 0; i < N; ++i)
        for (std::size_t j = i; j < N; ++j, ++n)
            index[i][j] = index[j][i] = n;
    std::array<std::array<double, unknowns + 1>, unknowns> system {};
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i; j < N; ++j)
        {
            auto& row = system[index[i][j]];
            for (std::size_t k = 0; k < N; ++k)
                for (std::size_t l = 0; l < N; ++l)
                    row[index[k][l]] += a[k * N + i] * a[l * N + j];
            row[index[i][j]] -= 1.0;
            row[unknowns] = i == j ? -1.0 : 0.0;
        }
    // Gaussian elimination with partial pivoting: a fixed count of operations.
    for (std::size_t column = 0; column < unknowns; ++column)
    {
        std::size_t pivot = column;
        for (std::size_t r = column + 1; r < unknowns; ++r)
            if (std::abs(system[r][column]) > std::abs(system[pivot][column]))
                pivot = r;
        if (! (system[pivot][column] != 0.0))
            return {};
        std::swap(system[pivot], system[column]);
        for (std::size_t r = column + 1; r < unknowns; ++r)
        {
            const double f = system[r][column] / system[column][column];
            for (std::size_t c = column; c <= unknowns; ++c)
                system[r][c] -= f * system[column][c];
        }
    }
    std::array<double, unknowns> x {};
    for (std::size_t r = unknowns; r-- > 0;)
    {
        double sum = system[r][unknowns];
        for (std::size_t c = r + 1; c < unknowns; ++c)
            sum -= system[r][c] * x[c];
        x[r] = sum / system[r][r];
    }
    double trace = 0.0;
    for (std::size_t i = 0; i < N; ++i)
        trace += x[index[i][i]];
    // Negative for a design whose every mode grows (P then negative definite).
    if (! (trace > 0.0) || ! std::isfinite(trace))
        return {};
    StateEnergy energy;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j)
            energy.p[i * N + j] = x[index[i][j]] / trace;
    // A stable design gives a positive definite P (an unstable one, none): Cholesky decides.
    Matrix l {};
    for (std::size_t j = 0; j < N; ++j)
    {
        double d = energy.p[j * N + j];
        for (std::size_t k = 0; k < j; ++k)
            d -= l[j * N + k] * l[j * N + k];
        if (! (d > 0.0) || ! std::isfinite(d))
            return {};
        l[j * N + j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < N; ++i)
        {
            double e = energy.p[i * N + j];
            for (std::size_t k = 0; k < j; ++k)
                e -= l[i * N + k] * l[j * N + k];
            l[i * N + j] = e / l[j * N + j];
        }
    }
    energy.valid = true;
    return energy;
}

template <std::size_t N>
double StateEnergy<N>::Measure(const double* s) const noexcept
{
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i)
    {
        double row = 0.0;
        for (std::size_t j = 0; j < N; ++j)
            row += p[i * N + j] * s[j];
        sum += s[i] * row;
    }
    return sum;
}

template <std::size_t N>
double StateEnergy<N>::CarryFactor(const StateEnergy& from, const double* before, const double* after) const noexcept
{
    if (! valid || ! from.valid)
        return 1.0;
    const double had = from.Measure(before);
    const double has = Measure(after);
    if (! std::isfinite(had) || ! std::isfinite(has))
        return 0.0;
    if (! (has > had))
        return 1.0;
    return had > 0.0 ? std::sqrt(had / has) : 0.0;
}

} // namespace qel
