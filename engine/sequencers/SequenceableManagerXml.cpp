/*
 * Writes the manager's scenes and song to XML and rebuilds them from it. Both directions depend on
 * the order of the scene list, because the song is stored as scene indices rather than notes.
 * Sequencers are stored by path, and loading keeps those paths in each scene's loadedSources until
 * AddSequenceable meets a holder with the same path and turns the entry into an assignment.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "engine/sequencers/SequenceableManager.h"
#include "engine/sequencers/SequencerTrack.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/XmlAttributes.h"

namespace qel
{

namespace manager_xml
{
// Saving and loading share these names, so changing one also stops existing files from being read
// back.
constexpr const char* numScenes = "numScenes";
constexpr const char* scenes = "Scenes";
constexpr const char* scene = "Scene";
constexpr const char* name = "name";
constexpr const char* note = "note";
constexpr const char* sequenceable = "Sequenceable";
constexpr const char* source = "Source";
constexpr const char* id = "id";
constexpr const char* song = "Song";
constexpr const char* length = "length";
constexpr const char* songScene = "SongScene";
constexpr const char* position = "position";
constexpr const char* sceneId = "sceneId";
} // namespace manager_xml

void SequenceableManager::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    namespace names = manager_xml;
    EventProcessor::SaveToXml(parent, context);
    // The base call appends this element to parent, so the last child is the one to extend.
    tinyxml2::XMLElement* xml = parent.LastChildElement();
    if (xml == nullptr)
        return;
    const std::lock_guard<RecursiveSpinLock> lock(GetLock());
    xml->SetAttribute(names::numScenes, static_cast<int>(scenes.size()));
    tinyxml2::XMLElement& scenesXml = *xml->InsertNewChildElement(names::scenes);
    for (const auto& s : scenes)
    {
        tinyxml2::XMLElement& sceneXml = *scenesXml.InsertNewChildElement(names::scene);
        sceneXml.SetAttribute(names::name, s->name.CStr());
        // Signed: a note or an index of -1 must read back as written.
        sceneXml.SetAttribute(names::note, s->note);
        // By source path, so that saving the same set twice gives the same file.
        std::vector<std::pair<std::string, std::int32_t>> entries;
        // The path is copied into a std::string because GetPath returns a temporary whose
        // characters die with the statement.
        for (const auto& [holder, index] : s->assignments)
            entries.emplace_back(holder->GetPath().CStr(), index);
        std::sort(entries.begin(), entries.end());
        for (const auto& [path, index] : entries)
        {
            tinyxml2::XMLElement& entry = *sceneXml.InsertNewChildElement(names::sequenceable);
            entry.SetAttribute(names::source, path.c_str());
            entry.SetAttribute(names::id, index);
        }
    }
    tinyxml2::XMLElement& songXml = *xml->InsertNewChildElement(names::song);
    const Sequence& sequence = song->GetPattern(0);
    songXml.SetAttribute(names::length, sequence.GetLength());
    for (std::size_t i = 0; i < sequence.GetNumEvents(); ++i)
    {
        const SequenceEvent& e = *sequence.GetEvent(i);
        // Translates the note into a scene index: with scenes on notes 60 and 62, an event on 62
        // is saved as sceneId 1. Events that match no scene are left out, and a note shared by two
        // scenes is saved as the first.
        const auto found = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s->note == e.note; });
        if (found == scenes.end())
            continue;
        tinyxml2::XMLElement& entry = *songXml.InsertNewChildElement(names::songScene);
        entry.SetAttribute(names::position, e.position);
        entry.SetAttribute(names::length, e.length);
        entry.SetAttribute(names::sceneId, static_cast<unsigned>(found - scenes.begin()));
    }
}

bool SequenceableManager::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    namespace names = manager_xml;
    const bool result = EventProcessor::LoadFromXml(xml, context, version);
    // Only the presence of the count matters, and only for the return value; the number of scenes
    // comes from the Scene elements.
    const bool counted = XmlGetOptionalInt(&xml, names::numScenes).has_value();
    {
        // The audio thread walks this list, so it is emptied and refilled within one lock.
        const std::lock_guard<RecursiveSpinLock> lock(GetLock());
        scenes.clear();
        if (const tinyxml2::XMLElement* scenesXml = xml.FirstChildElement(names::scenes))
            for (const tinyxml2::XMLElement* s = scenesXml->FirstChildElement(names::scene); s != nullptr;
                 s = s->NextSiblingElement(names::scene))
            {
                auto scene = std::make_shared<Scene>();
                scene->note = XmlGetOptionalInt(s, names::note).value_or(0);
                scene->name = String(s->Attribute(names::name));
                // A missing id becomes 0, and if a source appears twice the later entry wins.
                for (const tinyxml2::XMLElement* entry = s->FirstChildElement(names::sequenceable); entry != nullptr;
                     entry = entry->NextSiblingElement(names::sequenceable))
                    scene->loadedSources[String(entry->Attribute(names::source))] =
                        XmlGetOptionalInt(entry, names::id).value_or(0);
                scenes.push_back(std::move(scene));
            }
    }
    (void) song->ResetCurrentSequence();
    const tinyxml2::XMLElement* songXml = xml.FirstChildElement(names::song);
    // Must follow the scene loop, since sceneId indexes the new list. Without a Song element the
    // pattern stays as the reset left it.
    song->EditPattern(0, [&](Sequence& sequence) {
        if (songXml == nullptr)
            return;
        if (const auto length = XmlGetOptionalDouble(songXml, names::length))
            sequence.SetLength(*length);
        for (const tinyxml2::XMLElement* entry = songXml->FirstChildElement(names::songScene); entry != nullptr;
             entry = entry->NextSiblingElement(names::songScene))
        {
            const auto position = XmlGetOptionalDouble(entry, names::position);
            const auto length = XmlGetOptionalDouble(entry, names::length);
            const auto sceneIndex = XmlGetOptionalUnsigned(entry, names::sceneId);
            // An incomplete entry is skipped and the rest still load; with 2 scenes, a sceneId of
            // 2 is out of range.
            if (! position || ! length || ! sceneIndex || *sceneIndex >= scenes.size())
                continue;
            // The note comes from the scene, so a scene whose note was edited in the file keeps
            // its place in the song.
            sequence.AddEvent(SequenceEvent(scenes[*sceneIndex]->note, *position, *length, 1.0));
        }
    });
    // Emitted once scenes and song are both in place, so slots see the complete result.
    scenesLoaded();
    return result && counted;
}

} // namespace qel
