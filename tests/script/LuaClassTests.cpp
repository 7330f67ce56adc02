#include <gtest/gtest.h>

#include <string>

#include "ScriptTestTree.h"
#include "script/LuaManager.h"
#include "script/ModuleLoaders.h"
#include "script/ScriptProcessor.h"

namespace
{

using qel::EventType;
using qel::test::Note;
using qel::test::ScriptTestTree;

// Runs the framework and then the chunk in a new state; "" on success, else the error text.
std::string RunScript(const std::string& chunk)
{
    qel::RegisterBuiltInScriptModules();
    qel::LuaManager manager(nullptr);
    try
    {
        manager.DoString("require 'qel.init'");
        manager.DoString(qel::String(chunk), "=script");
        return "";
    }
    catch (const qel::lua::Error& error)
    {
        return error.what();
    }
}

// A small hierarchy the cases below share.
constexpr const char* kShapes = R"lua(
class 'Shape'
function Shape:__init(name) self.name = name; Shape.count = Shape.count + 1 end
function Shape:describe() return self.name .. " of area " .. self:area() end
function Shape:area() return 0 end
Shape.count = 0

class 'Rect' (Shape)
function Rect:__init(w, h) Shape.__init(self, "rect"); self.w = w; self.h = h end
function Rect:area() return self.w * self.h end

class 'Square' (Rect)
function Square:__init(side) super(side, side); self.name = "square" end
)lua";

TEST(LuaClass, ScriptsDeclareDeriveAndCallTheirBases)
{
    struct Case
    {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"construct and call", R"lua(
            local s = Shape("dot")
            assert(s.name == "dot" and s:area() == 0 and s:describe() == "dot of area 0")
            assert(type(s) == "userdata" and Shape.count == 1) )lua"},
        {"derived methods override, base methods stay reachable", R"lua(
            local r = Rect(2, 3)
            assert(r:area() == 6 and r:describe() == "rect of area 6")
            assert(Shape.area(r) == 0 and Shape.count == 1) )lua"},
        {"super runs the base of the class whose constructor calls it", R"lua(
            local q = Square(4)
            assert(q.w == 4 and q.h == 4 and q:area() == 16 and q.name == "square")
            assert(q:describe() == "square of area 16" and Shape.count == 1) )lua"},
        {"members are per instance; a class member is shared until shadowed", R"lua(
            local a, b = Rect(1, 1), Rect(5, 5)
            a.w = 7
            assert(a:area() == 7 and b:area() == 25)
            Rect.unit = "cm"
            assert(a.unit == "cm"); a.unit = "mm"; assert(a.unit == "mm" and b.unit == "cm") )lua"},
        {"the base's members are copied when deriving, its constructor is not", R"lua(
            class 'Plain' (Shape)
            Shape.later = function() return "later" end
            local p = Plain()
            assert(p.name == nil and p:area() == 0 and p.later == nil) )lua"},
        {"properties call their getter and setter", R"lua(
            class 'Celsius'
            function Celsius:__init(c) self.c = c end
            Celsius.fahrenheit = property(function(self) return self.c * 9 / 5 + 32 end,
                                          function(self, f) self.c = (f - 32) * 5 / 9 end)
            Celsius.kelvin = property(function(self) return self.c + 273 end)
            local t = Celsius(100)
            assert(t.fahrenheit == 212 and t.kelvin == 373)
            t.fahrenheit = 32
            assert(t.c == 0 and t.kelvin == 273) )lua"},
        {"operators are members", R"lua(
            class 'V'
            function V:__init(x) self.x = x end
            function V.__add(a, b) return V(a.x + b.x) end
            function V.__sub(a, b) return V((type(a) == "number" and a or a.x) - b.x) end
            function V.__eq(a, b) return a.x == b.x end
            function V.__lt(a, b) return a.x < b.x end
            function V.__le(a, b) return a.x <= b.x end
            function V:__unm() return V(-self.x) end
            function V:__len() return self.x end
            function V:__call(y, z) return self.x + y, z end
            function V:__tostring() return "V(" .. self.x .. ")" end
            function V.__concat(a, b) return tostring(a) .. tostring(b) end
            local a, b = V(1), V(2)
            assert((a + b).x == 3 and (10 - b).x == 8 and (-a).x == -1 and #b == 2)
            assert(a ~= b and a == V(1) and a < b and b <= V(2) and not (b < a))
            local s, z = a(5, "z")
            assert(s == 6 and z == "z")
            assert(tostring(b) == "V(2)" and "v=" .. a == "v=V(1)")
            print(a) )lua"},
        {"the framework's classes are classes scripts derive from", R"lua(
            require 'qel.RandomCycle'; require 'qel.AsyncUpdater'; require 'qel.Fretboard'
            class 'Die' (RandomCycle)
            function Die:__init() RandomCycle.__init(self, 6) end
            local d = Die()
            assert(d.length == 6 and d:gen() == 1 and d:gen() ~= 1)
            class 'Bass' (Fretboard)
            function Bass:__init() super({ 28, 33, 38, 43, 47, 52 }, 20) end
            assert(Bass():findFreeStringForNote({ note = 28 }) == 1)
            local u = AsyncUpdater(function() end)
            assert(u.triggered == false and type(u.trigger) == "function") )lua"},
        {"the machinery is out of scripts' reach", R"lua(
            local s = Shape("x")
            assert(getmetatable(s).__index == nil and getmetatable(Shape).__call == nil)
            assert(getmetatable(s).__name == "class instance" and getmetatable(Shape).__name == "class")
            assert(not pcall(setmetatable, s, {}))
            assert(not pcall(getfenv, s)) )lua"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunScript(std::string(kShapes) + c.script), "") << c.name;
}

TEST(LuaClass, MisuseRaisesTheBindingsTexts)
{
    struct Case
    {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"class(3)", "invalid construct, expected class name"},
        {"class 'A' ({})", "expected class to derive from or a newline"},
        {"class 'A' (A)", "class 'A' cannot derive from itself"},
        {"class 'A'; local x = A.missing", "no static 'missing' in class 'A'"},
        {"class 'A'; local _ = A() + A()", "No such operator defined"},
        {"class 'A'; local _ = A() == A()", "No such operator defined"},
        {"class 'A'; local _ = #A()", "No such operator defined"},
        {"class 'A'; print(A())", "No such operator defined"},
        {"class 'A'; A.x = property(function() return 1 end); local a = A(); a.x = 2", "property 'x' is read only"},
        {"property()", "property() takes a getter and an optional setter"},
        {"super()", "super() must be called in a constructor"},
        {"class 'A'; function A:__init() super() end; A()", "super() called in class 'A', which has no base"},
        {"class 'A'; function A:__init() error('from init') end; A()", "script:1: from init"},
    };
    for (const Case& c : cases)
    {
        const std::string error = RunScript(c.script);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.script << "\n" << error;
    }
}

TEST(LuaClass, ScriptCallbacksUseClassesInTheirThreads)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(R"lua(
        class 'Transposer'
        function Transposer:__init(by) self.by = by end
        function Transposer:apply(e) e.note = e.note + self.by; return e end
        class 'OctaveUp' (Transposer)
        function OctaveUp:__init() Transposer.__init(self, 12) end
        local up = OctaveUp()
        function onNote(e) postEvent(up:apply(e)) end)lua"))
        << tree.processor->GetErrorMessage();
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 5));
    tree.Render(64);
    const auto received = tree.Musical();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].event.data1, 72);
}

} // namespace
