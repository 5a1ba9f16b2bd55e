/* LD_PRELOAD library: the calls that may wait for the dynamic loader's
 * lock (a thread start, the first use of a thread_local with a destructor,
 * dlopen, dlsym, dladdr, backtrace, backtrace_symbols), each logged as it
 * begins and as it returns, with its caller's frames as file+offset
 * (named later by the report). A new thread logs its first moment with
 * the thread that made it.
 * Limits, for a developer's tool: dlsym(RTLD_NEXT, ...) and dlopen's
 * search by the caller's RUNPATH see this library as the caller. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "audit_log.h"

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
typedef int (*atexit_fn)(void (*)(void*), void*, void*);
typedef void* (*dlsym_fn)(void*, const char*);
typedef int (*dladdr_fn)(const void*, Dl_info*);
typedef void* (*dlopen_fn)(const char*, int);
typedef int (*backtrace_fn)(void**, int);
typedef char** (*symbols_fn)(void* const*, int);
typedef int (*setname_fn)(pthread_t, const char*);

static create_fn real_create;
static atexit_fn real_atexit;
static dlsym_fn real_dlsym;
static dladdr_fn real_dladdr;
static dlopen_fn real_dlopen;
static backtrace_fn real_backtrace;
static symbols_fn real_symbols;
static setname_fn real_setname;

static void resolve(void) {
  if (__atomic_load_n(&real_dlsym, __ATOMIC_ACQUIRE)) return;
  dlsym_fn d = (dlsym_fn)dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
  if (!d) d = (dlsym_fn)dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
  if (!d) return;
  real_create = (create_fn)d(RTLD_NEXT, "pthread_create");
  real_atexit = (atexit_fn)d(RTLD_NEXT, "__cxa_thread_atexit_impl");
  real_dladdr = (dladdr_fn)d(RTLD_NEXT, "dladdr");
  real_dlopen = (dlopen_fn)d(RTLD_NEXT, "dlopen");
  real_backtrace = (backtrace_fn)d(RTLD_NEXT, "backtrace");
  real_symbols = (symbols_fn)d(RTLD_NEXT, "backtrace_symbols");
  real_setname = (setname_fn)d(RTLD_NEXT, "pthread_setname_np");
  __atomic_store_n(&real_dlsym, d, __ATOMIC_RELEASE);
}

/* The executable mappings of the process, read again when an address is
 * in none of them (a library loaded since). */
struct range {
  uintptr_t lo, hi, offset;
  char path[200];
};
static struct range ranges[2048];
static int range_count;
static pthread_mutex_t range_lock = PTHREAD_MUTEX_INITIALIZER;
static char maps_text[1 << 20];

static void read_maps(void) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t used = 0;
  for (;;) {
    ssize_t r = read(fd, maps_text + used, sizeof maps_text - 1 - used);
    if (r <= 0) break;
    used += (size_t)r;
    if (used >= sizeof maps_text - 1) break;
  }
  close(fd);
  maps_text[used] = 0;
  range_count = 0;
  char* save = NULL;
  for (char* line = strtok_r(maps_text, "\n", &save); line && range_count < 2048;
       line = strtok_r(NULL, "\n", &save)) {
    unsigned long lo, hi, off;
    char perms[8];
    int at = 0;
    if (sscanf(line, "%lx-%lx %7s %lx %*s %*s %n", &lo, &hi, perms, &off, &at) < 4) continue;
    if (perms[2] != 'x' || !at || line[at] != '/') continue;
    struct range* r = &ranges[range_count++];
    r->lo = lo;
    r->hi = hi;
    r->offset = off;
    snprintf(r->path, sizeof r->path, "%s", line + at);
  }
}

static int range_of(uintptr_t a) {
  for (int i = 0; i < range_count; ++i)
    if (a >= ranges[i].lo && a < ranges[i].hi) return i;
  return -1;
}

/* Whether `a` is in this library's own code. */
static int in_self(uintptr_t a) {
  int self = range_of((uintptr_t)&range_of);
  int at = range_of(a);
  return self >= 0 && at >= 0 && strcmp(ranges[self].path, ranges[at].path) == 0;
}

static long long maps_read_at;

static int place(uintptr_t a, char* out, size_t cap) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < range_count; ++i)
      if (a >= ranges[i].lo && a < ranges[i].hi)
        return snprintf(out, cap, "%s+0x%lx", ranges[i].path,
                        (unsigned long)(a - ranges[i].lo + ranges[i].offset));
    /* Generated code is in no file: read again at most every 100 ms. */
    if (pass == 0 && audit_now_ns() - maps_read_at > 100000000LL) {
      maps_read_at = audit_now_ns();
      read_maps();
    }
  }
  return snprintf(out, cap, "0x%lx", (unsigned long)a);
}

/* The caller's frames, without this library's own. */
static void frames(char* out, size_t cap) {
  out[0] = 0;
  if (!real_backtrace) return;
  void* f[12];
  int n = real_backtrace(f, 12);
  size_t used = 0;
  pthread_mutex_lock(&range_lock);
  for (int i = 0; i < n && used + 2 < cap; ++i) {
    if (in_self((uintptr_t)f[i])) continue;
    if (used) out[used++] = ' ';
    /* A return address: the call is the byte before. */
    int w = place((uintptr_t)f[i] - (i > 0 ? 1 : 0), out + used, cap - used);
    if (w < 0) break;
    used += (size_t)w < cap - used ? (size_t)w : cap - used - 1;
  }
  pthread_mutex_unlock(&range_lock);
}

#define NOTE(event, fmtd, ...)                           \
  do {                                                   \
    char where_[1200];                                   \
    frames(where_, sizeof where_);                       \
    audit_line(event, fmtd "\t%s", __VA_ARGS__, where_); \
  } while (0)

__attribute__((constructor)) static void wrap_begin(void) {
  audit_open();
  resolve();
  /* backtrace loads the unwinder on its first call: here, not during a
   * load that a logged call meets. */
  void* f[2];
  if (real_backtrace) real_backtrace(f, 2);
  pthread_mutex_lock(&range_lock);
  read_maps();
  pthread_mutex_unlock(&range_lock);
  /* What this process is: the report names each run by it. */
  char cmd[1024] = {0};
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, cmd, sizeof cmd - 1);
    close(fd);
    for (ssize_t i = 0; i + 1 < n; ++i)
      if (!cmd[i]) cmd[i] = ' ';
  }
  audit_line("audit_begin", "%s", cmd);
}

struct start {
  void* (*fn)(void*);
  void* arg;
  long creator;
  char creator_name[17];
  unsigned long number; /* pairs the start with its call */
};
static unsigned long start_count;

static void* begin_thread(void* p) {
  struct start s = *(struct start*)p;
  free(p);
  audit_line("thread_begin", "made by %ld [%s] start #%lu handle %lx", s.creator, s.creator_name,
             s.number, (unsigned long)pthread_self());
  return s.fn(s.arg);
}

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  resolve();
  struct start* s = (struct start*)malloc(sizeof *s);
  if (!s) return real_create(t, attr, fn, arg);
  s->fn = fn;
  s->arg = arg;
  s->creator = (long)syscall(SYS_gettid);
  memset(s->creator_name, 0, sizeof s->creator_name);
  prctl(PR_GET_NAME, s->creator_name, 0, 0, 0);
  s->number = __atomic_add_fetch(&start_count, 1, __ATOMIC_RELAXED);
  NOTE("pthread_create", "enter start #%lu", s->number);
  int r = real_create(t, attr, begin_thread, s);
  if (r != 0) free(s);
  audit_line("pthread_create", "leave %d", r);
  return r;
}

int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso) {
  resolve();
  NOTE("__cxa_thread_atexit_impl", "%s", "enter");
  int r = real_atexit(dtor, obj, dso);
  audit_line("__cxa_thread_atexit_impl", "leave %d", r);
  return r;
}

void* dlsym(void* handle, const char* name) {
  resolve();
  NOTE("dlsym", "enter %s", name);
  void* r = real_dlsym(handle, name);
  audit_line("dlsym", "leave %s", r ? "found" : "none");
  return r;
}

int dladdr(const void* addr, Dl_info* info) {
  resolve();
  NOTE("dladdr", "%s", "enter");
  int r = real_dladdr(addr, info);
  audit_line("dladdr", "leave %d", r);
  return r;
}

void* dlopen(const char* file, int flags) {
  resolve();
  NOTE("dlopen", "enter %s", file ? file : "(main)");
  void* r = real_dlopen(file, flags);
  audit_line("dlopen", "leave %s", r ? "loaded" : "failed");
  return r;
}

int backtrace(void** buffer, int size) {
  resolve();
  NOTE("backtrace", "%s", "enter");
  int r = real_backtrace(buffer, size);
  audit_line("backtrace", "leave %d", r);
  return r;
}

char** backtrace_symbols(void* const* buffer, int size) {
  resolve();
  NOTE("backtrace_symbols", "%s", "enter");
  char** r = real_symbols(buffer, size);
  audit_line("backtrace_symbols", "leave %s", r ? "named" : "failed");
  return r;
}

/* Not a call that waits: it tells the report a thread's later name. */
int pthread_setname_np(pthread_t thread, const char* name) {
  resolve();
  int r = real_setname(thread, name);
  audit_line("thread_name", "handle %lx %s", (unsigned long)thread, name);
  return r;
}
