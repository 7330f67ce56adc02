// The pattern matcher and the bodies of find, match, gmatch and gsub follow lstrlib.c of Lua 5.1
// (Copyright (C) 1994-2012 Lua.org, PUC-Rio, MIT licence), with a step count charged against the
// instruction budget and a depth limit on the matcher's recursion. Their results and messages are
// those of Lua 5.1.

#include "script/BoundedStringLibrary.h"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace qel
{

namespace boundedstrings
{
constexpr char kEscape = '%';
// A pattern holding none of these characters can match only itself, so FindAux searches for it as
// plain text.
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
// Both markers are stored in a capture's len. They are negative, so they cannot be confused with
// the length of a closed capture, which is zero or more.
constexpr int kCapUnfinished = -1;
constexpr int kCapPosition = -2;
constexpr int kMaxMatchDepth = 200;
constexpr std::uint32_t kChargeEvery = 256;
constexpr lua_Number kMaxResultBytes = 2147483647.0;

// The charge function is kept as raw bytes in a userdata upvalue and copied out here, because a
// function pointer is not portably a void*. The library functions hold it as upvalue 1, the gmatch
// iterator as upvalue 4.
InstructionCharge ChargeOf(lua_State* L, int upvalue)
{
    InstructionCharge charge = nullptr;
    std::memcpy(&charge, lua_touserdata(L, lua_upvalueindex(upvalue)), sizeof charge);
    return charge;
}

// State of one search over a subject. The capture pointers point into the subject's own memory, so
// the Lua string must stay referenced while the state is used. Callers reset level and depth
// before each starting position, but steps runs on, so many short failed attempts still add up to
// a charge.
struct MatchState
{
    const char* srcInit;
    const char* srcEnd;
    lua_State* L;
    InstructionCharge charge;
    int level;
    int depth;
    std::uint32_t steps;
    struct
    {
        const char* init;
        std::ptrdiff_t len;
    } capture[kMaxCaptures];
};

// Counts one step and charges in batches of 256. The charge may raise a Lua error and not return,
// so callers must hold nothing that needs a destructor.
void Step(MatchState* ms)
{
    if (++ms->steps >= kChargeEvery)
    {
        ms->steps = 0;
        ms->charge(ms->L, kChargeEvery);
    }
}

// Charges the steps left over from the last full batch. Without it, a search shorter than 256
// steps would cost nothing.
void FlushSteps(MatchState* ms)
{
    const std::uint32_t steps = ms->steps;
    ms->steps = 0;
    ms->charge(ms->L, steps);
}

void InitState(MatchState& ms, lua_State* L, InstructionCharge charge, const char* s, std::size_t ls)
{
    ms.L = L;
    ms.charge = charge;
    ms.srcInit = s;
    ms.srcEnd = s + ls;
    ms.level = 0;
    ms.depth = 0;
    ms.steps = 0;
}

// Turns a negative position into one counted from the end, with 0 for anything before the start.
// For length 5, -1 gives 5 and -9 gives 0. Positions past the end are left to the caller.
std::ptrdiff_t RelativePosition(std::ptrdiff_t pos, std::size_t len)
{
    if (pos < 0)
        pos += static_cast<std::ptrdiff_t>(len) + 1;
    return pos >= 0 ? pos : 0;
}

// Maps the digit '1' to index 0. "%0" becomes -1 and is refused, as is a capture not yet opened or
// still open, so a group cannot refer to itself.
int CheckCapture(MatchState* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
        return luaL_error(ms->L, "invalid capture index");
    return l;
}

// Searches downwards so that ')' closes the innermost open group: in "((a)b)" the first ')' closes
// capture 1 and the second closes capture 0.
int CaptureToClose(MatchState* ms)
{
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == kCapUnfinished)
            return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position just after one pattern item, which is where a quantifier would stand. It
// checks for the pattern's terminating zero so that an unfinished item raises an error instead of
// being read past its end.
const char* ClassEnd(MatchState* ms, const char* p)
{
    switch (*p++)
    {
    case kEscape:
        if (*p == '\0')
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        // The first character is consumed before ']' is looked for, so a ']' directly after "[" or
        // "[^" belongs to the set: "[]a]" is one item holding ']' and 'a'.
        do
        {
            if (*p == '\0')
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && *p != '\0')
                p++;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// c must be an unsigned char value, as the ctype functions require. A letter that names no class,
// and any punctuation, stands for itself, so "%." matches only a dot.
int MatchClass(int c, int cl)
{
    int res;
    switch (std::tolower(cl))
    {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return (cl == c);
    }
    // An upper-case class letter inverts the test: "%D" matches whatever "%d" does not.
    return std::islower(cl) ? res : ! res;
}

// p points at '[' and ec at the closing ']'. sig is the answer for a character found in the set,
// so "[^" merely swaps the two results.
int MatchBracketClass(int c, const char* p, const char* ec)
{
    int sig = 1;
    if (*(p + 1) == '^')
    {
        sig = 0;
        p++;
    }
    while (++p < ec)
    {
        if (*p == kEscape)
        {
            p++;
            if (MatchClass(c, static_cast<unsigned char>(*p)))
                return sig;
        }
        else if (*(p + 1) == '-' && (p + 2 < ec))
        {
            // p moves on to the range's upper end, leaving the lower end at p - 2. A '-' right
            // before the closing bracket forms no range: in "[a-]" p + 2 equals ec, so 'a' and '-'
            // are both taken literally.
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p))
                return sig;
        }
        else if (static_cast<unsigned char>(*p) == c)
            return sig;
    }
    return ! sig;
}

// Tests one character against the item from p to ep, ignoring quantifiers. The caller must have
// checked that the subject has a character left.
int SingleMatch(int c, const char* p, const char* ep)
{
    switch (*p)
    {
    case '.': return 1;
    case kEscape: return MatchClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return (static_cast<unsigned char>(*p) == c);
    }
}

const char* Match(MatchState* ms, const char* s, const char* p);

// Returns the position after the closing delimiter that balances the opening one at s. For "%b()"
// on "(a(b)c)d" cont goes 1, 2, 1, 0 and the result points at 'd'. The closing character is tested
// first, so with two equal delimiters the next occurrence ends the match.
const char* MatchBalance(MatchState* ms, const char* s, const char* p)
{
    if (*p == 0 || *(p + 1) == 0)
        luaL_error(ms->L, "unbalanced pattern");
    if (*s != *p)
        return nullptr;
    const int b = *p;
    const int e = *(p + 1);
    int cont = 1;
    while (++s < ms->srcEnd)
    {
        Step(ms);
        if (*s == e)
        {
            if (--cont == 0)
                return s + 1;
        }
        else if (*s == b)
            cont++;
    }
    return nullptr;
}

// Greedy repetition: takes the longest run, then gives back one character at a time until the rest
// of the pattern, from ep + 1, matches. With "a*ab" on "aaab" the run is 3, the rest fails there,
// and it succeeds with 2.
const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    std::ptrdiff_t i = 0;
    while ((s + i) < ms->srcEnd && SingleMatch(static_cast<unsigned char>(*(s + i)), p, ep))
    {
        Step(ms);
        i++;
    }
    while (i >= 0)
    {
        const char* res = Match(ms, (s + i), ep + 1);
        if (res)
            return res;
        i--;
    }
    return nullptr;
}

// Shortest repetition: tries the rest of the pattern first and takes another character only when
// that fails. The steps are counted by the Match call on each round.
const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    for (;;)
    {
        const char* res = Match(ms, s, ep + 1);
        if (res != nullptr)
            return res;
        else if (s < ms->srcEnd && SingleMatch(static_cast<unsigned char>(*s), p, ep))
            s++;
        else
            return nullptr;
    }
}

// Opens a capture and matches the rest of the pattern inside this call. On failure the level drops
// back, so the caller can backtrack as if the group had never been opened; on success the entry
// stays for PushCaptures to read.
const char* StartCapture(MatchState* ms, const char* s, const char* p, int what)
{
    const int level = ms->level;
    if (level >= kMaxCaptures)
        luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = Match(ms, s, p);
    if (res == nullptr)
        ms->level--;
    return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p)
{
    const int l = CaptureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = Match(ms, s, p);
    // Reopens the group, since another way of matching may close it at a different place.
    if (res == nullptr)
        ms->capture[l].len = kCapUnfinished;
    return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l)
{
    l = CheckCapture(ms, l);
    const auto len = static_cast<std::size_t>(ms->capture[l].len);
    ms->charge(ms->L, len / 16);
    if (static_cast<std::size_t>(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// Lua 5.1's matcher loop, its tail calls as "goto init"; every pass is one counted step.
const char* MatchBody(MatchState* ms, const char* s, const char* p)
{
init:
    Step(ms);
    switch (*p)
    {
    case '(':
        // "()" captures a position instead of text, so it needs no closing step and the pattern
        // goes on after both brackets.
        if (*(p + 1) == ')')
            return StartCapture(ms, s, p + 2, kCapPosition);
        return StartCapture(ms, s, p + 1, kCapUnfinished);
    case ')':
        return EndCapture(ms, s, p + 1);
    case kEscape:
        switch (*(p + 1))
        {
        case 'b':
            s = MatchBalance(ms, s, p + 2);
            if (s == nullptr)
                return nullptr;
            // Skips '%', 'b' and the two delimiters.
            p += 4;
            goto init;
        case 'f':
        {
            p += 2;
            if (*p != '[')
                luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = ClassEnd(ms, p);
            // The character before the subject counts as '\0', and at the end *s reads the zero
            // that Lua keeps after a string. A frontier can therefore match at both edges:
            // "%f[%a]" matches at the start of "the".
            const char previous = (s == ms->srcInit) ? '\0' : *(s - 1);
            if (MatchBracketClass(static_cast<unsigned char>(previous), p, ep - 1)
                || ! MatchBracketClass(static_cast<unsigned char>(*s), p, ep - 1))
                return nullptr;
            p = ep;
            goto init;
        }
        default:
            if (std::isdigit(static_cast<unsigned char>(*(p + 1))))
            {
                s = MatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
                if (s == nullptr)
                    return nullptr;
                p += 2;
                goto init;
            }
            goto dflt;
        }
    case '\0':
        return s;
    case '$':
        // '$' is an anchor only as the pattern's last character; elsewhere it is matched
        // literally.
        if (*(p + 1) == '\0')
            return (s == ms->srcEnd) ? s : nullptr;
        goto dflt;
    default:
    dflt:
    {
        const char* ep = ClassEnd(ms, p);
        // At the end of the subject m is 0 rather than an immediate failure, because "?", "*" and
        // "-" may still match nothing.
        const int m = s < ms->srcEnd && SingleMatch(static_cast<unsigned char>(*s), p, ep);
        switch (*ep)
        {
        case '?':
        {
            if (m)
            {
                // The item is tried as present first; only if the rest then fails does the loop go
                // on without it.
                const char* res = Match(ms, s + 1, ep + 1);
                if (res != nullptr)
                    return res;
            }
            p = ep + 1;
            goto init;
        }
        case '*':
            return MaxExpand(ms, s, p, ep);
        case '+':
            // One character is already matched here, so MaxExpand has only zero or more further
            // ones to find.
            return (m ? MaxExpand(ms, s + 1, p, ep) : nullptr);
        case '-':
            return MinExpand(ms, s, p, ep);
        default:
            if (! m)
                return nullptr;
            // An item without a quantifier advances within the loop, not by recursion, so a long
            // literal pattern does not use up the depth limit.
            s++;
            p = ep;
            goto init;
        }
    }
    }
}

// Depth counts the calls currently nested, not the total made. It guards the C stack: the 201st
// nested call raises an error. That error skips the decrement, but the state is a local of the
// call that is being abandoned.
const char* Match(MatchState* ms, const char* s, const char* p)
{
    if (++ms->depth > kMaxMatchDepth)
        luaL_error(ms->L, "pattern too complex");
    const char* res = MatchBody(ms, s, p);
    ms->depth--;
    return res;
}

// Plain search; every candidate position costs a step and a compare of the needle's length.
const char* FindPlain(MatchState* ms, const char* s1, std::size_t l1, const char* s2, std::size_t l2)
{
    if (l2 == 0)
        return s1;
    if (l2 > l1)
        return nullptr;
    const char* init;
    // From here l2 is the needle's length without its first byte and l1 the number of places where
    // it can still start. A 2-byte needle in 5 bytes leaves l2 = 1 and l1 = 4, so the memcmp below
    // cannot run past the subject.
    l2--;
    l1 = l1 - l2;
    while (l1 > 0 && (init = static_cast<const char*>(std::memchr(s1, *s2, l1))) != nullptr)
    {
        Step(ms);
        ms->charge(ms->L, l2 / 16);
        init++;
        if (std::memcmp(init, s2 + 1, l2) == 0)
            return init - 1;
        // Drops the skipped bytes and the failed candidate, so the search resumes one byte after
        // it.
        l1 -= static_cast<std::size_t>(init - s1);
        s1 = init;
    }
    return nullptr;
}

// Pushes exactly one value. When the pattern has no captures, index 0 stands for the whole match
// from s to e; a higher index is an error.
void PushOneCapture(MatchState* ms, int i, const char* s, const char* e)
{
    if (i >= ms->level)
    {
        if (i == 0)
            lua_pushlstring(ms->L, s, static_cast<std::size_t>(e - s));
        else
            luaL_error(ms->L, "invalid capture index");
    }
    else
    {
        const std::ptrdiff_t l = ms->capture[i].len;
        if (l == kCapUnfinished)
            luaL_error(ms->L, "unfinished capture");
        // Position captures are given back as one-based indexes, as Lua counts.
        if (l == kCapPosition)
            lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
        else
            lua_pushlstring(ms->L, ms->capture[i].init, static_cast<std::size_t>(l));
    }
}

int PushCaptures(MatchState* ms, const char* s, const char* e)
{
    // With s null and no captures nothing is pushed. find relies on this, since it has already
    // pushed the start and end and must not add the matched text.
    const int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++)
        PushOneCapture(ms, i, s, e);
    return nlevels;
}

int FindAux(lua_State* L, bool find)
{
    std::size_t l1 = 0;
    std::size_t l2 = 0;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = luaL_checklstring(L, 2, &l2);
    // Makes the start zero-based and clamps it to the subject. For length 5, 3 gives 2, -1 gives
    // 4, 0 gives 0 and 9 gives 5.
    std::ptrdiff_t init = RelativePosition(luaL_optinteger(L, 3, 1), l1) - 1;
    if (init < 0)
        init = 0;
    else if (static_cast<std::size_t>(init) > l1)
        init = static_cast<std::ptrdiff_t>(l1);
    MatchState ms;
    InitState(ms, L, ChargeOf(L, 1), s, l1);
    ms.charge(L, 0); // a call after the budget error raises it again
    if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr))
    {
        const char* s2 = FindPlain(&ms, s + init, l1 - static_cast<std::size_t>(init), p, l2);
        FlushSteps(&ms);
        if (s2 != nullptr)
        {
            lua_pushinteger(L, s2 - s + 1);
            lua_pushinteger(L, static_cast<lua_Integer>(s2 - s + static_cast<std::ptrdiff_t>(l2)));
            return 2;
        }
    }
    else
    {
        const int anchor = (*p == '^') ? (p++, 1) : 0;
        const char* s1 = s + init;
        // The end test comes before the increment, so the position just after the last character
        // is tried too. "$" and patterns that can match nothing need that. An anchored pattern
        // gets a single attempt.
        do
        {
            ms.level = 0;
            ms.depth = 0;
            const char* e = Match(&ms, s1, p);
            if (e != nullptr)
            {
                FlushSteps(&ms);
                if (find)
                {
                    lua_pushinteger(L, s1 - s + 1);
                    // The end pointer is exclusive, so its zero-based offset is already the
                    // one-based index of the last matched character.
                    lua_pushinteger(L, e - s);
                    return PushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return PushCaptures(&ms, s1, e);
            }
        } while (s1++ < ms.srcEnd && ! anchor);
        FlushSteps(&ms);
    }
    lua_pushnil(L);
    return 1;
}

int Find(lua_State* L) { return FindAux(L, true); }
int StringMatch(lua_State* L) { return FindAux(L, false); }

// Upvalues: the subject, the pattern, the next position, the charge.
int GmatchStep(lua_State* L)
{
    std::size_t ls = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    MatchState ms;
    InitState(ms, L, ChargeOf(L, 4), s, ls);
    ms.charge(L, 0);
    // Resumes at the saved offset. The upvalues keep the subject and pattern strings alive between
    // calls, and returning no value at the end stops the for loop.
    for (const char* src = s + static_cast<std::size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.srcEnd;
         src++)
    {
        ms.level = 0;
        ms.depth = 0;
        const char* e = Match(&ms, src, p);
        if (e != nullptr)
        {
            FlushSteps(&ms);
            // The next search begins where this match ended. An empty match at offset 2 stores 3,
            // without which the iterator would return the same match for ever.
            lua_Integer newStart = e - s;
            if (e == src)
                newStart++; // empty match: go at least one position
            lua_pushinteger(L, newStart);
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(&ms, src, e);
        }
    }
    FlushSteps(&ms);
    return 0;
}

int Gmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Drops extra arguments so that the four values taken as upvalues are exactly the subject, the
    // pattern, the offset 0 and the charge.
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushcclosure(L, &GmatchStep, 4);
    return 1;
}

// Expands the replacement text: "%0" gives the whole match, "%1" to "%9" a capture, and '%' before
// a non-digit gives that character, so "%%" yields one '%'.
void AddReplacementText(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    std::size_t l = 0;
    const char* news = lua_tolstring(ms->L, 3, &l);
    ms->charge(ms->L, l / 16);
    for (std::size_t i = 0; i < l; i++)
    {
        if (news[i] != kEscape)
            luaL_addchar(b, news[i]);
        else
        {
            i++;
            if (! std::isdigit(static_cast<unsigned char>(news[i])))
                luaL_addchar(b, news[i]);
            else if (news[i] == '0')
                luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
            else
            {
                PushOneCapture(ms, news[i] - '1', s, e);
                luaL_addvalue(b);
            }
        }
    }
}

// Appends the replacement for one match. A string or number is expanded as text, a function is
// called with the captures, and a table is indexed by the first capture. The last two leave one
// result on the stack, which is checked below and then taken off by luaL_addvalue.
void AddValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = ms->L;
    switch (lua_type(L, 3))
    {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        AddReplacementText(ms, b, s, e);
        return;
    case LUA_TFUNCTION:
    {
        lua_pushvalue(L, 3);
        const int n = PushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        PushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        break;
    }
    if (! lua_toboolean(L, -1))
    {
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<std::size_t>(e - s)); // keep the original text
    }
    else if (! lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
}

int Gsub(lua_State* L)
{
    std::size_t srcl = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checkstring(L, 2);
    const int tr = lua_type(L, 3);
    // The default limit is the number of places a match can start, the end included: 6 for a
    // 5-byte subject.
    const lua_Integer maxS = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const int anchor = (*p == '^') ? (p++, 1) : 0;
    lua_Integer n = 0;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    InitState(ms, L, ChargeOf(L, 1), src, srcl);
    ms.charge(L, 0);
    while (n < maxS)
    {
        ms.level = 0;
        ms.depth = 0;
        const char* e = Match(&ms, src, p);
        if (e != nullptr)
        {
            n++;
            AddValue(&ms, &b, src, e);
        }
        // A non-empty match moves past its text. Otherwise one character is copied and the search
        // moves on, so an empty match cannot repeat in place: replacing "x*" by "-" in "ab" gives
        // "-a-b-" with a count of 3.
        if (e != nullptr && e > src)
            src = e;
        else if (src < ms.srcEnd)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor)
            break;
    }
    FlushSteps(&ms);
    // Copies what is left when the limit or an anchor ended the loop early.
    luaL_addlstring(&b, src, static_cast<std::size_t>(ms.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// string.rep(s, n): the work is charged before it is done, so a repetition that the budget
// cannot pay for never starts.
int Rep(lua_State* L)
{
    std::size_t l = 0;
    const char* s = luaL_checklstring(L, 1, &l);
    const lua_Number count = luaL_checknumber(L, 2);
    // Written as a negated comparison so that NaN also ends up here; the size check below uses the
    // same form.
    if (! (count >= 1.0) || l == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    const lua_Number total = count * static_cast<lua_Number>(l);
    if (! (total <= kMaxResultBytes))
        return luaL_error(L, "resulting string too large");
    const auto n = static_cast<std::size_t>(count);
    // Counts the repetitions as well as the bytes, so many copies of a short string are paid for
    // too. A 10-byte string repeated 100 times costs (1000 + 100) / 16 + 1 = 69.
    ChargeOf(L, 1)(L, (static_cast<std::uint64_t>(total) + n) / 16 + 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (std::size_t i = 0; i < n; i++)
        luaL_addlstring(&b, s, l);
    luaL_pushresult(&b);
    return 1;
}

const luaL_Reg kFunctions[] = {
    { "rep", Rep }, { "find", Find }, { "match", StringMatch }, { "gmatch", Gmatch }, { "gsub", Gsub },
};
} // namespace boundedstrings

// Changes the existing string table in place, so method calls such as s:find use the new functions
// as well. A state without that table is left unchanged.
void InstallBoundedStringFunctions(lua_State* L, InstructionCharge charge)
{
    lua_getglobal(L, LUA_STRLIBNAME);
    if (! lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    for (const luaL_Reg& f : boundedstrings::kFunctions)
    {
        // Each closure gets its own userdata copy of the charge pointer, which ChargeOf reads back
        // as upvalue 1.
        std::memcpy(lua_newuserdata(L, sizeof charge), &charge, sizeof charge);
        lua_pushcclosure(L, f.func, 1);
        lua_setfield(L, -2, f.name);
    }
    // Lua 5.1's old name of gmatch keeps its own copy of the unbounded original: it becomes the
    // bounded gmatch itself, as Lua sets it (gfind == gmatch).
    lua_getfield(L, -1, "gfind");
    const bool hasOldName = ! lua_isnil(L, -1);
    lua_pop(L, 1);
    if (hasOldName)
    {
        lua_getfield(L, -1, "gmatch");
        lua_setfield(L, -2, "gfind");
    }
    lua_pop(L, 1);
}

} // namespace qel
