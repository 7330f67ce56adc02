#pragma once

#include <cstddef>
#include <vector>

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

/** Per-step timing and velocity offsets that bend straight musical positions into a feel.

    Time shifts are in steps (0.5 delays by half a step); velocity shifts in the normalised scale
    where 1 is full velocity. The resolution is the number of steps per whole note (4 beats), so
    16 means sixteenth-note steps. Between step starts the shifts are interpolated linearly; the
    last step interpolates towards the first.

    Thread safety: a plain value. The evaluations allocate nothing and may run on the audio
    thread; SetNumSteps and LoadFromXml may allocate (message thread).
*/
class GrooveTemplate
{
public:
    struct Step
    {
        double timeShift = 0.0;
        double velocityShift = 0.0;
    };

    /** numSteps zero steps (at least one) at the given resolution. */
    explicit GrooveTemplate(std::size_t numSteps = 16, double resolution = 16.0);

    [[nodiscard]] std::size_t GetNumSteps() const noexcept { return steps.size(); }
    [[nodiscard]] double GetResolution() const noexcept { return resolution; }
    [[nodiscard]] const Step& GetStep(std::size_t index) const noexcept { return steps[index % steps.size()]; }

    /** Sets the time shift of step (index modulo the number of steps). */
    void SetTimeShift(std::size_t index, double value) noexcept;
    void SetVelocityShift(std::size_t index, double value) noexcept;

    /** The interpolated time shift at a beat position, times scale / resolution. */
    [[nodiscard]] double GetTimeShift(double beats, double scale) const noexcept;
    /** The interpolated velocity shift at a beat position. */
    [[nodiscard]] double GetVelocityShift(double beats) const noexcept;
    /** The grooved beat position: beats + depth x 4 x interpolated time shift / resolution. */
    [[nodiscard]] double ApplyTimeShift(double beats, double depth) const noexcept;

    /** Appends a "GrooveTemplate" child to owner. Message thread. */
    void SaveToXml(tinyxml2::XMLElement& owner) const;
    /** Reads owner's first "GrooveTemplate" child; false, with the template unchanged, when there
        is none. "Step" children beyond "numSteps" add steps; fewer leave the remaining steps as
        they were. Message thread, may allocate. */
    bool LoadFromXml(const tinyxml2::XMLElement& owner);

private:
    template <typename Field> [[nodiscard]] double Interpolate(double beats, Field field) const noexcept;

    std::vector<Step> steps;
    double resolution;
};

} // namespace qel
