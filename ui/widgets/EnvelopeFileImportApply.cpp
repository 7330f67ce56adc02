// Writing an imported envelope into the element; kept apart from the readers so that they build
// without the engine (the fuzz target links only the readers).

#include <mutex>

#include "engine/modulation/MultiPointEnvelope.h"
#include "ui/widgets/EnvelopeFileImport.h"

namespace qel::EnvelopeFileImport
{

void Apply(MultiPointEnvelope& envelope, const Result& result)
{
    if (! result.Ok())
        return;
    std::lock_guard lock(envelope.GetLock());
    envelope.ClearPoints();
    if (const auto syncId = envelope.GetParameterIdByName("SyncToHost"); syncId != 0)
        envelope.SetBoolParameter(syncId, result.syncToHost);
    else
        envelope.SetTempoSync(result.syncToHost);
    for (const auto& point : result.points)
        envelope.AddPoint(point.time, point.level, point.curve);
    if (result.loopStart && result.loopEnd)
    {
        envelope.SetLoopStart(*result.loopStart);
        envelope.SetLoopEnd(*result.loopEnd);
        envelope.SetReleasePoint(result.releaseIndex, false);
    }
    else
    {
        envelope.ClearLoop();
    }
}

} // namespace qel::EnvelopeFileImport
