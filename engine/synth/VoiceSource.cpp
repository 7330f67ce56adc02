/*
 * Gives voice sources their default rendering, through the element's own Render, and passes the
 * ending of voices to the layer, if one is set.
 */
#include "engine/synth/VoiceSource.h"

#include "engine/synth/Layer.h"

namespace qel
{

VoiceSource::VoiceSource(const String& typeName, const String& instanceName) : BasicSynthElement(typeName, instanceName)
{
}

VoiceSource::~VoiceSource() = default;

void VoiceSource::RenderVoice(RenderContext& context, std::uint32_t numFrames) noexcept
{
    Render(context, numFrames);
}

void VoiceSource::ReleaseVoices()
{
    if (layer != nullptr)
        layer->KillKeygroupVoices(*this);
}

} // namespace qel
