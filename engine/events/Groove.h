#pragma once

#include <atomic>
#include <cstdint>

#include "engine/element/ProcessingElement.h"
#include "engine/events/GrooveTemplate.h"
#include "foundation/SignalN.h"
#include "vfs/Path.h"

namespace qel
{

/** The groove a sequencer finds through its "GroovePath": one groove template and two depths that
    scale its timing and velocity offsets. It renders nothing and handles no events; the template is
    saved as the element's "GrooveTemplate" child. Registered as "Groove".

    Parameters: "GroovePositionDepth" and "GrooveVelocityDepth" (0 to 1, default 1; setting either
    emits changed) and "GroovePath" (text stored as a path, every backslash turned into "/"; no
    file is read).

    Threading: the depths from any thread (atomics). The template changes only by loading, under
    the tree lock the render holds, where the sequencers read it on the audio thread. The path and
    XML on the message or loading thread.
*/
class Groove : public ProcessingElement
{
public:
    struct ParameterIds
    {
        std::uint32_t positionDepth = 0;
        std::uint32_t velocityDepth = 0;
        std::uint32_t path = 0;
    };
    static const ParameterIds& RegisterParameters();

    /** 16 zero steps at resolution 16, both depths 1, no path. Message thread, may allocate. */
    Groove();
    ~Groove() override;

    [[nodiscard]] float GetPositionDepth() const noexcept { return positionDepth.load(std::memory_order_relaxed); }
    void SetPositionDepth(float depth);
    [[nodiscard]] float GetVelocityDepth() const noexcept { return velocityDepth.load(std::memory_order_relaxed); }
    void SetVelocityDepth(float depth);

    [[nodiscard]] const Path& GetGroovePath() const noexcept { return groovePath; }
    [[nodiscard]] String GetGroovePathString() const { return groovePath.GetString(); }
    void SetGroovePathString(const String& text) { groovePath = Path(text); }

    [[nodiscard]] const GrooveTemplate& GetTemplate() const noexcept { return grooveTemplate; }

    /** The grooved beat position: position + depth x 4 x the interpolated time shift / resolution;
        a template without steps leaves the position as it is. Audio thread, under the tree lock. */
    [[nodiscard]] double ShiftPosition(double beats, double depth) const noexcept;
    /** The interpolated time shift at a beat position, times scale / resolution; 0 for a template
        without steps. Audio thread, under the tree lock. */
    [[nodiscard]] double TimeShiftAt(double beats, double scale) const noexcept;
    /** The interpolated velocity shift at a beat position; 0 for a template without steps. */
    [[nodiscard]] double VelocityShiftAt(double beats) const noexcept;

    /** The element, then its template as its "GrooveTemplate" child. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** The element, then its template; without a "GrooveTemplate" child the template stays. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Emitted whenever a depth is set, on the thread that set it. */
    Signal<> changed;

private:
    std::atomic<float> positionDepth{1.0f};
    std::atomic<float> velocityDepth{1.0f};
    Path groovePath;
    GrooveTemplate grooveTemplate{16, 16.0};
};

} // namespace qel
