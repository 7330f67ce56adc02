/*
 * Copies playback options from a sample's properties and converts them to and from XML. Saving and
 * loading mirror each other: optional parts are left out when saving, and their absence selects
 * the defaults when loading. The useSampleOptions flag links the two, since a state that follows
 * the sample writes no child and a missing child sets the flag again.
 */
#include "engine/oscillators/sample/HandleSamplePlaybackOptions.h"

#include <algorithm>

#include <tinyxml2.h>

#include "engine/sample/SampleProperties.h"

namespace qel
{

namespace
{
// Shared by saving and loading; changing a name makes documents already saved lose that part when
// read.
constexpr const char* optionsName = "PlaybackOptions";
constexpr const char* loopName = "Loop";
constexpr const char* crossFadeName = "CrossFade";
} // namespace

void HandleSamplePlaybackOptions::CopyOptionsFromSample(const SampleProperties& properties)
{
    options = properties.GetPlaybackOptions();
}

void HandleSamplePlaybackOptions::SavePlaybackOptions(tinyxml2::XMLElement& element, bool force) const
{
    if (useSampleOptions && ! force)
        return;

    tinyxml2::XMLElement* const xml = element.InsertNewChildElement(optionsName);
    xml->SetAttribute("Start", options.start);
    xml->SetAttribute("Stop", options.stop);
    xml->SetAttribute("PlayDirection", options.playDirection);
    // PlayRelease is left out along with the loop, so after a reload it is back at its default.
    if (! options.loopEnabled)
        return;

    xml->SetAttribute("PlayRelease", options.playRelease);

    const SampleLoop& loop = options.loop;
    tinyxml2::XMLElement* const loopXml = xml->InsertNewChildElement(loopName);
    loopXml->SetAttribute("Start", loop.GetStart());
    loopXml->SetAttribute("End", loop.GetEnd());
    loopXml->SetAttribute("Type", loop.GetType());
    if (! loop.HasCrossFade())
        return;

    tinyxml2::XMLElement* const crossFade = loopXml->InsertNewChildElement(crossFadeName);
    crossFade->SetAttribute("X", static_cast<double>(loop.GetCrossFadeX()));
    crossFade->SetAttribute("Y", static_cast<double>(loop.GetCrossFadeY()));
    // The length the players use: never longer than the loop start or the loop itself.
    crossFade->SetAttribute("Length", loop.GetEffectiveCrossFadeLength());
}

void HandleSamplePlaybackOptions::LoadPlaybackOptions(const tinyxml2::XMLElement& element)
{
    useSampleOptions = true;
    const tinyxml2::XMLElement* const xml = element.FirstChildElement(optionsName);
    if (xml == nullptr)
        return;

    useSampleOptions = false;
    // Starts from defaults so that no loop or cross-fade from earlier options survives when the
    // XML has none.
    options = PlaybackOptions();
    options.start = xml->UnsignedAttribute("Start", 0);
    // Read as signed, unlike Start, because a Stop of 0 or below counts back from the sample's
    // end.
    options.stop = xml->IntAttribute("Stop", 0);
    // Only forward (0) and reverse (1) exist; anything else plays forward and is saved as forward,
    // so a state read back saves to the same bytes.
    const int direction = xml->IntAttribute("PlayDirection", 0);
    options.playDirection = direction == 1 ? 1 : 0;

    const tinyxml2::XMLElement* const loopXml = xml->FirstChildElement(loopName);
    if (loopXml == nullptr)
        return;

    options.playRelease = xml->IntAttribute("PlayRelease", 0);

    SampleLoop loop;
    loop.SetStart(loopXml->UnsignedAttribute("Start", 0));
    loop.SetEnd(loopXml->UnsignedAttribute("End", 0));
    loop.SetType(loopXml->IntAttribute("Type", 0));

    if (const tinyxml2::XMLElement* const crossFade = loopXml->FirstChildElement(crossFadeName))
    {
        loop.SetCrossFade(true);
        // A missing curve point keeps the default one: 0 would make the curve's exponents infinite.
        loop.SetCrossFadeX(crossFade->FloatAttribute("X", SampleLoop::defaultCrossFadeX), true);
        loop.SetCrossFadeY(crossFade->FloatAttribute("Y", SampleLoop::defaultCrossFadeY), true);
        // A Length of 10000000 is cut to 4194304 before the loop receives it.
        loop.SetCrossFadeLength(std::min(crossFade->UnsignedAttribute("Length", 0), maxCrossFadeLength), true);
    }

    // The loop is filled in as a local and stored when complete; without a Loop child this is not
    // reached and loopEnabled keeps its default.
    options.loopEnabled = true;
    options.loop = loop;
}

} // namespace qel
