#pragma once

#include <cstdint>

#include "engine/modulation/MultiPointEnvelope.h"

namespace qel
{

/** Attack, hold, decay: a multi-point envelope with a fixed list of three points and neither loop
    nor release point, so it always runs its whole course after a note-on; note-offs change nothing
    audible. After a note-on the output rises to the velocity factor in AttackTime, stays there
    for HoldTime, falls to 0 in DecayTime and the state finishes.

    Points (time, level, curve): 0 (AttackTime, 1, AttackCurve), 1 (HoldTime, 1, 0),
    2 (DecayTime, 0, DecayCurve). The times and curves are exposed under those five names (saved
    as XML attributes); the other point values keep the base's StepLevel0, StepLevel1, StepCurve1
    and StepLevel2 (not saved). Speed, Smooth and Bipolar are not bound: an AHD runs at speed 1,
    unsmoothed and unipolar.

    Type name "AHD". Thread safety: as MultiPointEnvelope.
*/
class AHD : public MultiPointEnvelope
{
public:
    /** The ids of the five named parameters. */
    struct ParameterIds
    {
        std::uint32_t attackTime = 0;
        std::uint32_t attackCurve = 0;
        std::uint32_t holdTime = 0;
        std::uint32_t decayTime = 0;
        std::uint32_t decayCurve = 0;
    };

    /** Registers the five descriptions on the first call (also done during static
        initialisation). Any thread. */
    static const ParameterIds& RegisterParameters();

    /** The three points and the parameter bindings. Message thread, may allocate. */
    explicit AHD(const String& instanceName);

    /** "Param0".."Param8" in the order VelocityAmount, VelocitySens, AttackTime, AttackCurve,
        HoldTime, DecayTime, DecayCurve, Retrigger, NoteOffRetrigger; StepTime0, StepCurve0,
        StepTime1, StepTime2 and StepCurve2 to their named parameters; any other id unchanged.
        Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
};

} // namespace qel
