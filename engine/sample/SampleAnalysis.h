#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** An analysis that travels with a memory sample: the loop slicer's Loop or the time-stretch
    engine's analysis. The memory sample holds it weakly; the owners derive from this class and
    cast back to their own type.

    Thread safety: the owner's; the sample writer calls WriteChunkData on the thread that writes.
*/
class SampleAnalysis
{
public:
    virtual ~SampleAnalysis() = default;

    /** The bytes of the chunk this analysis is stored as in a sample file; false when it has none
        to give. */
    virtual bool WriteChunkData(std::vector<std::uint8_t>& bytes) const = 0;

protected:
    SampleAnalysis() = default;
    SampleAnalysis(const SampleAnalysis&) = default;
    SampleAnalysis& operator=(const SampleAnalysis&) = default;
};

} // namespace qel
