#include "engine/oscillators/sample/SamplePlayerVoicePlan.h"

#include <algorithm>
#include <span>

namespace qel
{

void SamplePlayerVoicePlan::Build(const PlaybackOptions& options, std::uint32_t frames)
{
    Clear();
    frameCount = frames;

    // Stop 0 or below counts back from the end; what is left below 1 frame means the whole sample.
    std::int64_t end = options.stop;
    if (end <= 0)
    {
        end += static_cast<std::int64_t>(frames);
        if (end < 1)
            end = frames;
    }
    stop = static_cast<std::uint32_t>(std::min<std::int64_t>(end, frames));
    start = std::min(options.start, stop);
    playDirection = options.playDirection;
    playRelease = options.playRelease;

    const SampleLoop& given = options.loop;
    const std::int32_t type = given.GetType();
    const std::uint32_t first = std::min(given.GetStart(), frames);
    const std::uint32_t last = std::min(given.GetEnd(), frames);
    const bool knownType =
        type == SampleLoop::forwardType || type == SampleLoop::alternatingType || type == SampleLoop::oneShotType;
    // A one-shot never wraps: its points do not matter (importers give it 0..0), only that the
    // voice plays to Stop whatever note-off does.
    if (! options.loopEnabled || ! knownType || (first >= last && type != SampleLoop::oneShotType))
        return;

    loopEnabled = true;
    loopType = type;
    loopStart = first;
    loopEnd = last;

    // The tables are rebuilt here for the clamped loop, so that their length is the zone's length
    // whatever state the options' own tables were left in.
    if (given.HasCrossFade() && type != SampleLoop::oneShotType)
    {
        SampleLoop loop(type, first, last);
        loop.SetCrossFade(true);
        loop.SetCrossFadeX(given.GetCrossFadeX(), false);
        loop.SetCrossFadeY(given.GetCrossFadeY(), false);
        loop.SetCrossFadeLength(given.GetCrossFadeLength(), true);
        const std::span<const float> rising = loop.GetFadeInTable();
        const std::span<const float> falling = loop.GetFadeOutTable();
        if (rising.empty() || rising.size() != falling.size())
            return;
        crossFadeLength = static_cast<std::uint32_t>(rising.size());
        auto pad = [](std::vector<float>& table, std::span<const float> values)
        {
            table.assign(values.size() + 2, 0.0f);
            std::copy(values.begin(), values.end(), table.begin() + 1);
            table.front() = values.front();
            table.back() = values.back();
        };
        pad(fadeIn, rising);
        pad(fadeOut, falling);
    }
}

void SamplePlayerVoicePlan::Clear() noexcept
{
    frameCount = 0;
    start = 0;
    stop = 0;
    playDirection = forward;
    playRelease = 1;
    loopEnabled = false;
    loopType = SampleLoop::forwardType;
    loopStart = 0;
    loopEnd = 0;
    crossFadeLength = 0;
    ++generation;
}

} // namespace qel
