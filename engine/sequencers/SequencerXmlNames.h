#pragma once

// Element and attribute names of the sequencers' XML, in one place for every reader and writer.

namespace qel::sequencer_xml
{

inline constexpr const char* sequence = "Sequence";
inline constexpr const char* event = "event";
inline constexpr const char* legacyNote = "note"; ///< older files: a Note event
inline constexpr const char* name = "name";
inline constexpr const char* length = "length";
inline constexpr const char* type = "type";
inline constexpr const char* position = "position";
inline constexpr const char* note = "note";
inline constexpr const char* velocity = "velocity";
inline constexpr const char* cc = "cc";
inline constexpr const char* value = "value";
inline constexpr const char* bend = "bend";

} // namespace qel::sequencer_xml
