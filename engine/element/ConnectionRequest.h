#pragma once

#include <cstdint>

#include "foundation/String.h"

namespace qel
{

/** How a modulation route acts on its parameter. The numbers are stored in element XML
    ("ConnectionMode") and never change. */
enum class ConnectionMode : std::uint32_t
{
    /** Evaluated every block, per voice, and combined with the stored value. */
    Modulation = 0,
    /** The source writes the parameter's stored value. */
    Edition = 1,
};

/** The settings of one new modulation route aimed at a parameter of an element; a value record
    handed to Element::AddParameterConnection and to the holder that creates the route.

    Thread safety: a plain value.
*/
struct ConnectionRequest
{
    /** The route's instance name; empty asks the element for "SignalConnection N". */
    String name;

    /** The destination parameter of the element (generic ids are mapped). */
    std::uint32_t parameterId = 0;

    /** The source: a path relative to the element, or the name of an implicit "@" source. */
    String sourcePath;

    float ratio = 1.0f;

    /** A persistent route is saved with its element and replaced when the element loads again. */
    bool persistent = true;

    ConnectionMode mode = ConnectionMode::Modulation;

    /** The name of a mapper found up the tree; empty for none. */
    String mapperName;

    bool inverted = false;
};

} // namespace qel
