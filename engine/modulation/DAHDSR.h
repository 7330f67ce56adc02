#pragma once

#include <cstdint>
#include <memory>

#include "engine/modulation/MultiPointEnvelope.h"

namespace qel
{

/** Delay, attack, hold, decay, sustain, release: a multi-point envelope with five fixed points
    and a sustain point, whose times, curves and sustain level are named parameters.

    Points (time, level, curve): 0 delay (DelayTime, 0, 0), 1 attack (AttackTime, 1, AttackCurve),
    2 hold (HoldTime, 1, 0), 3 decay (DecayTime, SustainLevel, DecayCurve), 4 release (ReleaseTime,
    0, ReleaseCurve). Loop 3..3 (point 3 holds the sustain level), release point 4 on.

    Created by the element factory as "DAHDSR" and, through the type table's alias, "AHDSR" (the
    name older documents use). The program importers, the metronome and the sample-playback unit
    make theirs with CreateWithLegacyDefaults.

    Parameters (MapParameterId order of the generic "Param%1" ids): VelocityAmount, VelocitySens,
    DelayTime, AttackCurve, AttackTime, HoldTime, DecayTime, DecayCurve, SustainLevel, ReleaseTime,
    ReleaseCurve, Retrigger, NoteOffRetrigger. Speed, Smooth and Bipolar are not offered.

    Thread safety: as MultiPointEnvelope.
*/
class DAHDSR : public MultiPointEnvelope
{
public:
    struct ParameterIds
    {
        std::uint32_t delayTime = 0;
        std::uint32_t attackTime = 0;
        std::uint32_t attackCurve = 0;
        std::uint32_t holdTime = 0;
        std::uint32_t decayTime = 0;
        std::uint32_t decayCurve = 0;
        std::uint32_t sustainLevel = 0;
        std::uint32_t releaseTime = 0;
        std::uint32_t releaseCurve = 0;
    };

    /** Registers the descriptions on the first call (also done during static initialisation).
        Any thread. */
    static const ParameterIds& RegisterParameters();
    static const ParameterIds& GetParameterIds() { return RegisterParameters(); }

    /** The five points, sustain point 3 and release point 4. Message thread, may allocate. */
    explicit DAHDSR(const String& instanceName);

    /** An envelope with the curves and velocity amount the importers have always used: AttackCurve
        0.5, DecayCurve -0.97, ReleaseCurve -0.97, VelocityAmount 0.83. Message or loading
        thread, may allocate. */
    [[nodiscard]] static std::shared_ptr<DAHDSR> CreateWithLegacyDefaults(const String& instanceName);

    /** Release point 4 on or off; off, a note-off leaves the envelope at the sustain level until
        its voice ends. Message thread. */
    void SetSustainEnabled(bool on);

    /** The generic "Param%1" ids (0..12) become the parameters in the order above, the step ids of
        the named point values their named parameters; other ids are returned unchanged. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    /** The element's lookup, then the older names "EnvStep0>Time" (AttackTime) and
        "EnvStep2>Time" (DecayTime); 0 when none matches. */
    [[nodiscard]] std::uint32_t GetParameterIdByName(const char* name) const override;

    /** The element's XML (no source or event-processor sections); in the older layout the element
        is named "AHDSR", with "EnableReTrigger" for "Retrigger", "Version"="1" and without
        "ShouldFakeTridexReleaseTriggerBug". */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** The envelope's properties, then the defaults of older documents and of the envelopes named
        "Amp. Env" and "Pitch Env". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
};

} // namespace qel
