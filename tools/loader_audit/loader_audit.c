/* LD_AUDIT library: every object the loader maps (libc's own loads of name
 * service modules, character-set converters and the unwinder included,
 * which no wrapper over dlopen sees), every search for one (a search that
 * finds nothing maps nothing), and each begin and end of a change to the
 * loaded set, with the thread that made it. */
#define _GNU_SOURCE
#include <link.h>

#include "audit_log.h"

unsigned int la_version(unsigned int version) {
  audit_open();
  return version < LAV_CURRENT ? version : LAV_CURRENT;
}

unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  (void)cookie;
  audit_line("la_objopen", "%s\tnamespace %ld",
             map->l_name && *map->l_name ? map->l_name : "(main)", (long)lmid);
  return 0; /* no symbol bindings: they would slow every call */
}

char* la_objsearch(const char* name, uintptr_t* cookie, unsigned int flag) {
  (void)cookie;
  /* Once per search, with the name asked for; the loader's lock is held
   * by then, so a wait for it ended just before. */
  if (flag == LA_SER_ORIG) audit_line("la_objsearch", "%s", name);
  return (char*)name;
}

void la_activity(uintptr_t* cookie, unsigned int flag) {
  (void)cookie;
  const char* what = flag == LA_ACT_ADD          ? "add"
                     : flag == LA_ACT_DELETE     ? "delete"
                     : flag == LA_ACT_CONSISTENT ? "consistent"
                                                 : "?";
  audit_line("la_activity", "%s", what);
}
