#pragma once

namespace qel
{

/** Glob match of a whole byte string, exact and case-sensitive.

    Pattern syntax:
    - "?" matches one byte, "*" any run of bytes (also none);
    - "[abc]", "[a-z]" match one byte of a class, "[!...]" one byte outside it. The scan of members
      starts at the "[" (or at the "!"), so "[" belongs to every plain class and "!" to every
      negated one; a "-" or range end is also a member on its own;
    - "{one,two,}" tries literal alternatives. Every alternative but the last may be followed by a
      different split of the text; the last one is taken whenever the text continues with it, and
      when it does not, the group matches nothing;
    - a backslash makes the next byte literal;
    - a "]" or "}" outside a class or group never matches, nor does an unclosed class or group.

    A null pattern matches only the empty text; a null text reads as the empty text.

    Patterns may come from scripts, so the work is bounded: a pattern whose match would take more
    than a few million steps, or nest more than 256 stars and groups, does not match.

    Thread safety: any thread; keeps no state. May allocate (a work table for long texts), so not
    for the audio thread.
*/
bool WildcardMatch(const char* pattern, const char* text);

} // namespace qel
