#include "foundation/Primes.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qel
{

namespace
{

constexpr std::size_t numTabledPrimes = 17325;

// The table is built by the compiler: odd primes from 3 to 191,999 in ascending order.
constexpr std::array<std::uint32_t, numTabledPrimes> MakePrimeTable()
{
    constexpr std::uint32_t limit = largestTabledPrime;
    std::array<bool, limit + 1> composite {};
    std::array<std::uint32_t, numTabledPrimes> primes {};
    std::size_t count = 0;

    for (std::uint32_t candidate = 3; candidate <= limit; candidate += 2)
    {
        if (composite[candidate])
            continue;

        if (count < primes.size())
            primes[count] = candidate;
        ++count;

        for (std::uint64_t multiple = std::uint64_t { candidate } * candidate; multiple <= limit;
             multiple += 2 * candidate)
            composite[static_cast<std::size_t>(multiple)] = true;
    }

    // A mismatch makes the table unusable in a constant expression: the build stops here.
    if (count != numTabledPrimes || primes.back() != limit)
        throw "prime table does not end at the largest tabled prime";

    return primes;
}

constexpr std::array<std::uint32_t, numTabledPrimes> primeTable = MakePrimeTable();

} // namespace

std::uint32_t NextPrime(std::uint32_t x) noexcept
{
    const auto found = std::lower_bound(primeTable.begin(), primeTable.end(), x);
    return found != primeTable.end() ? *found : largestTabledPrime;
}

} // namespace qel
