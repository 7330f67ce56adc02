#pragma once

#include "engine/oscillators/sample/SamplePlayerState.h"

#include <memory>

namespace qel
{

struct PlaybackOptions;
class StreamedSample;
class StreamedSamplePreload;

/** A SamplePlayer voice that reads its sample from disk: the SamplePlayerState plus the voice's
    StreamedSampleCursor, placed in the voice's arena when the voice first renders.

    Thread safety: audio thread only (created, started, rendered and destroyed inside the
    keygroup's voice processing). The cursor's requests reach the streaming thread through the
    streaming engine's queues.
*/
class StreamingSamplePlayerState final : public SamplePlayerState
{
public:
    /** Made from a template state (CloneInto); no cursor yet. */
    explicit StreamingSamplePlayerState(const SamplePlayerState& source) noexcept;
    /** Destroys the cursor, which returns its blocks. */
    ~StreamingSamplePlayerState() override;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** Destroys any cursor; the next render opens a new one. */
    void BeginVoice(RenderContext& context) noexcept override;

    [[nodiscard]] StreamedSampleCursor* GetCursor() const noexcept override { return cursor; }
    [[nodiscard]] bool IsStreamingState() const noexcept override { return true; }

    /** Places a cursor over sample in arena (replacing any previous one), sharing the preload's
        blocks (preload may be null), following options (their validated form). False when the
        arena has no room. Audio thread. */
    bool OpenCursor(BlockArena& arena, const std::shared_ptr<StreamedSample>& sample, const PlaybackOptions& options,
                    const StreamedSamplePreload* preload, bool waitForData) noexcept;

private:
    StreamingSamplePlayerState(const StreamingSamplePlayerState& other) noexcept;
    void CloseCursor() noexcept;

    friend class ElementState;
};

} // namespace qel
