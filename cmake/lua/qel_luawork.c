/*
** The charge the patched core reports its string and table work to (qel_luawork.h).
*/
#include "qel_luawork.h"

static qel_lua_WorkCharge workcharge = NULL;

/* A state is run by one thread at a time: work deferred on a thread is that of the state it runs. */
static __thread size_t deferredwork = 0;

void qel_lua_setworkcharge (qel_lua_WorkCharge charge) {
  __atomic_store_n(&workcharge, charge, __ATOMIC_RELEASE);
}

void qel_lua_chargework (lua_State *L, size_t units) {
  qel_lua_WorkCharge charge = __atomic_load_n(&workcharge, __ATOMIC_ACQUIRE);
  if (charge != NULL && units > 0)
    charge(L, units);
}

void qel_lua_deferwork (size_t units) {
  deferredwork += units;
}

size_t qel_lua_takedeferredwork (void) {
  size_t units = deferredwork;
  deferredwork = 0;
  return units;
}
