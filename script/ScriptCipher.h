#pragma once

#include <string>

#include "foundation/String.h"

namespace qel
{

/** Where the pass phrase of enciphered stored scripts comes from.

    Scripts stored with a password keep it enciphered under this phrase in their "pass" attribute.
    The phrase is no secret (every copy of the program carries it); it only lets stored scripts
    that were written with it be read. It is a setting so a product can supply its own; the
    default is the value the shipped documents were written with.

    Thread safety: Set at start-up before scripts load; Get from any thread (a copy under a mutex).
*/
struct ScriptCipherSettings
{
    std::string passPhrase = "L'7ak fom z9 w4rpiel 6 kuv zey j8 h0mt7";

    [[nodiscard]] static ScriptCipherSettings Get();
    static void Set(const ScriptCipherSettings& settings);
};

/** Enciphers stored script text: the bytes up to the first zero byte, in 8-byte blocks (the last
    filled with zero bytes), each block through LightCrypt keyed with key, then standard Base64
    without line breaks. Empty text gives an empty result. Any thread. */
[[nodiscard]] String EncipherScriptText(const String& text, const std::string& key);

/** The inverse: Base64 decoded (characters outside the alphabet skipped), each 8-byte group (a
    short last group zero-filled) deciphered, each group kept up to its first zero byte. Any
    thread. */
[[nodiscard]] String DecipherScriptText(const String& text, const std::string& key);

} // namespace qel
