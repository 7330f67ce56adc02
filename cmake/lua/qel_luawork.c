/*
** The charge the patched core reports its string work to (qel_luawork.h).
*/
#include "qel_luawork.h"

static qel_lua_WorkCharge workcharge = NULL;

void qel_lua_setworkcharge (qel_lua_WorkCharge charge) {
  __atomic_store_n(&workcharge, charge, __ATOMIC_RELEASE);
}

void qel_lua_chargework (lua_State *L, size_t units) {
  qel_lua_WorkCharge charge = __atomic_load_n(&workcharge, __ATOMIC_ACQUIRE);
  if (charge != NULL && units > 0)
    charge(L, units);
}
