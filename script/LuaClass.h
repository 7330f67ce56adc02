#pragma once

// Classes declared in Lua, the way the binding's own scripts declare them:
//
//     class 'Point'
//     function Point:__init(x, y) self.x = x; self.y = y end
//     class 'Point3' (Point)
//     function Point3:__init(x, y, z) Point.__init(self, x, y); self.z = z end
//     Point3.length = property(Point3.getLength)
//
// `class 'Name'` makes the global Name; calling the value it returns with a class derives the new
// class from it, which copies the base's members as they are at that moment (but not its
// `__init`). Calling a class makes an instance and runs the class's own `__init` with the
// arguments; a base constructor runs only when called, as Base.__init(self, ...) or, inside a
// constructor, as super(...). Instances look members up in themselves, then in their class; a
// member made with property(get[, set]) calls get(self) when read and set(self, value) when
// written ("property 'x' is read only" without a setter). Operators are the class's members
// __add, __sub, __mul, __div, __mod, __pow, __unm, __concat, __eq, __lt, __le, __len, __call and
// __tostring; one that neither operand's class defines raises "No such operator defined".
// Reading a member that a class does not have raises "no static 'x' in class 'Name'".
//
// Classes and instances are userdata without C++ state (their members live in their environment
// tables), so nothing needs finalising; their metatables are hidden from scripts.
//
// Thread safety: the thread that holds the Lua state.

#include <lua.hpp>

namespace qel::lua
{

/** Sets the globals `class`, `property` and `super` and the metatables behind them. Once per
    state, at set-up (allocates in the state). */
void OpenLuaClasses(lua_State* L);

} // namespace qel::lua
