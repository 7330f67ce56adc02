/*
** The charge the patched core reports its string and table work to, and its number conversions
** in the C locale (qel_luawork.h).
*/
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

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

/* The C locale, made when the library is loaded (newlocale may allocate, so never on a thread that
   renders); without it the conversions keep the thread's locale (uselocale of none changes none). */
static locale_t clocale = (locale_t)0;

__attribute__((constructor)) static void makeclocale (void) {
  clocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
}

__attribute__((destructor)) static void freeclocale (void) {
  if (clocale != (locale_t)0)
    freelocale(clocale);
}

int qel_lua_number2str (char *s, lua_Number n) {
  locale_t previous = uselocale(clocale);
  int written = lua_number2str(s, n);
  uselocale(previous);
  return written;
}

lua_Number qel_lua_str2number (const char *s, char **end) {
  locale_t previous = uselocale(clocale);
  lua_Number n = lua_str2number(s, end);
  uselocale(previous);
  return n;
}

int qel_lua_formatnumber (char *buff, const char *form, double n) {
  locale_t previous = uselocale(clocale);
  int written = sprintf(buff, form, n);
  uselocale(previous);
  return written;
}
