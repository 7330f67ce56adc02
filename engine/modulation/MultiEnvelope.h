#pragma once

#include <cstdint>

#include "engine/modulation/MultiPointEnvelope.h"

namespace qel
{

/** The free-form envelope: the multi-point engine with its whole point list, loop and release
    point open to the user, edited graphically in the envelope editor.

    Every point is the parameter triple StepTime%1, StepLevel%1, StepCurve%1 (%1 = 0..127), plus
    Speed, Smooth, Bipolar, tempo sync ("SyncToHost") and the read-only NumSteps. The point list
    is saved as "Steps" children; the older text form ("Steps" attribute) is read too. A new Multi
    Envelope rises to 1 in 0.25 s, falls to 0 in 0.25 s and repeats that for as long as it plays
    (points (0, 0, 0), (0.25, 1, 0), (0.25, 0, 0), loop 0 to 2).

    The editor view (built with the UI) follows the element through its path: it reads the point
    list, loop and release point, listens to pointsChanged and loopChanged (thread of the edit)
    and to positionChanged, which the audio thread only posts: it is delivered on the message
    thread. Its creator sizes it editorViewWidth x editorViewHeight.

    Type name "MultiEnvelope", display type "Multi Envelope". Thread safety: as
    MultiPointEnvelope; XML on the loading or message thread.
*/
class MultiEnvelope : public MultiPointEnvelope
{
public:
    /** Size of the envelope editor view made for this element. */
    static constexpr int editorViewWidth = 400;
    static constexpr int editorViewHeight = 120;

    /** The three default points, the loop and every parameter binding. Message thread, may
        allocate. */
    explicit MultiEnvelope(const String& instanceName);

    /** "Param0".."Param6" in the order VelocityAmount, VelocitySens, Retrigger,
        NoteOffRetrigger, Speed, Smooth, Bipolar; any other id unchanged. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    /** The base's attributes, then "LoopStart"/"LoopEnd" when the loop is on, "ReleaseStep" when
        the release point is on, and a "Steps" child with one "Step" ("Time", "DestLevel",
        "Curve") per point. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;

    /** The base's attributes, then the point list, loop and release point: from "Steps" children
        (current documents) or the "Steps" text with "DecayIndex" and "ReleaseIndex" (older
        documents, version -1). Loop and release indexes that do not fit the points read are
        dropped. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** The base's conversion of the point times, then a change notice for every StepTime%1 so
        that views show the converted times. Message thread. */
    void SetTempoSync(bool on) override;

    /** The number of points, for the read-only "NumSteps". */
    [[nodiscard]] int GetNumSteps() const { return static_cast<int>(GetNumPoints()); }

private:
    void ReadSteps(const tinyxml2::XMLElement& xml);
    void ReadLegacySteps(const tinyxml2::XMLElement& xml);
};

} // namespace qel
