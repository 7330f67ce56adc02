/* Preloaded into jalv.gtk3 beside the sanitizer runtimes, for a sanitizer build of the bundle.

   Under the address sanitizer's runtime, GTK's start-up never returns from its second
   bindtextdomain call: the C library's catalogue lock is left taken by the first. The editor
   check needs no translations, so binding a text domain here does nothing and takes no lock. */

#include <stddef.h>

char* bindtextdomain(const char* domain, const char* folder)
{
    (void)domain;
    return (char*)(folder != NULL ? folder : "/usr/share/locale");
}

char* bind_textdomain_codeset(const char* domain, const char* codeset)
{
    (void)domain;
    return (char*)codeset;
}
