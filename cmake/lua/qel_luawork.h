/*
** Work Lua's core does without running instructions: on strings, creating one (hashing, copying,
** looking it up in the string table), comparing two, concatenating, reading one as a number;
** walking a table's hash chain; following a chain of __index or __newindex tables; going down
** the call levels. The patched core (cmake/lua/string-work.patch, cmake/lua/table-work.patch,
** cmake/lua/walk-work.patch) reports it here in units of one VM instruction, so that the script
** host counts it against the running call's budget. The core and the string library also convert
** numbers here, in the C locale (cmake/lua/c-locale.patch).
*/
#ifndef qel_luawork_h
#define qel_luawork_h

#include <stddef.h>

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counts work of the running thread L. Called inside the core, where an error must not be
   raised: a charge that uses the budget up makes the next instruction raise it. */
typedef void (*qel_lua_WorkCharge) (lua_State *L, size_t units);

/* Sets the charge every state reports to (none until set); any thread. */
void qel_lua_setworkcharge (qel_lua_WorkCharge charge);

/* Reports units of work of L to the charge. */
void qel_lua_chargework (lua_State *L, size_t units);

/* Keeps units of work the core did without knowing its state (a table lookup from a metamethod
   query) for the calling thread's next qel_lua_takedeferredwork. */
void qel_lua_deferwork (size_t units);

/* The units the calling thread deferred since its last take; sets them back to none. */
size_t qel_lua_takedeferredwork (void);

/* Numbers written and read as in the C locale, whatever locale the host set for the calling
   thread (the C library's conversions follow it: a decimal comma under de_DE.UTF-8). As
   luaconf.h's lua_number2str and lua_str2number, and sprintf of one %e, %f or %g item of
   string.format (form) into buff. No allocation, no lock: any thread. */
int qel_lua_number2str (char *s, lua_Number n);
lua_Number qel_lua_str2number (const char *s, char **end);
int qel_lua_formatnumber (char *buff, const char *form, double n);

#ifdef __cplusplus
}
#endif

#ifdef LUA_CORE
/* Bytes copied, hashed or compared one unit a QEL_BYTES_PER_UNIT (memcpy and strcmp go through
   64 bytes in well under one instruction's time); a string read as a number one unit a
   QEL_NUMERAL_BYTES_PER_UNIT (strtod goes through its digits one by one, near a nanosecond each). */
#define QEL_BYTES_PER_UNIT 64
#define QEL_NUMERAL_BYTES_PER_UNIT 4
#define qel_chargenumeral(L,o) \
  { if (ttisstring(o)) qel_lua_chargework(L, tsvalue(o)->len / QEL_NUMERAL_BYTES_PER_UNIT); }
/* Strings up to this length are hashed from every byte. */
#define QEL_FULL_HASH_LENGTH 256
/* A string-table chain this long is walked free; each string past it costs a unit and one for
   each QEL_BYTES_PER_UNIT bytes compared. */
#define QEL_FREE_CHAIN_LENGTH 4
/* A table's hash chain is walked free up to QEL_FREE_CHAIN_LENGTH nodes; each node past it costs
   a unit. The lookups of the VM and the API charge their state at once; ltable.c's own entries,
   which other parts of the core call without a state, defer theirs. */
#include "lobject.h"
const TValue *qel_luaH_get (lua_State *L, Table *t, const TValue *key);
const TValue *qel_luaH_getnum (lua_State *L, Table *t, int key);
/* A length that counts a table's keys from 1 costs a unit a key. */
int qel_luaH_getn (lua_State *L, Table *t);
/* An index or an assignment that follows __index or __newindex tables costs QEL_UNITS_PER_STEP
   for each table it goes on to past the first (a step looks the key up in the table and the
   metamethod in its metatable, two lookups); lua_getstack a unit for each QEL_LEVELS_PER_UNIT
   call levels it goes down (a level is a few loads). */
#define QEL_UNITS_PER_STEP 2
#define QEL_LEVELS_PER_UNIT 4
#define qel_chargesteps(L,steps) \
  { if ((steps) > 0) qel_lua_chargework(L, (size_t)(steps) * QEL_UNITS_PER_STEP); }
#endif

#endif
