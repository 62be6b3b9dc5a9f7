/* Drives libSkelder through its C interface for the end-to-end tests: loads the library by the
 * absolute path given, runs the steps in order and prints one line for each result and event.
 *   skelder_probe /abs/path/libSkelder.so STEP...
 * Steps:
 *   init:JSON, init:NULL   lib_skelder_initilize                 -> "init=R"
 *   check, check:JSON      lib_skelder_checkupdate(params, &out) -> "check=R", and "bstr=N:HEX"
 *                          (N from SysStringLen, HEX the UTF-16 bytes) when a string was stored
 *   check-nobstr           lib_skelder_checkupdate(NULL, NULL)   -> "check=R"
 *   begin                  lib_skelder_beginupdate               -> "begin=R"
 *   begin-aside            the same on a thread of its own, which the process does not wait for
 *   cancel-after:MS        lib_skelder_cancelupdate from another thread MS ms later -> "cancel=R"
 *   wait-event             until an "UPDATE_CALLBACK_NEWVERSION" event (60 s at most)
 *   wait-progress          until an "UPDATE_CALLBACK_DOWNLOAD_STATUS" event (60 s at most)
 *   wait-stdin             until standard input closes
 *   threads                -> "threads=N", the threads of the process
 * Events: "event NAME main|other HEX", HEX the bytes of the JSON text.
 * The process returns from main without unloading the library, as a host program does. */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "updater/skelder.h"

typedef int (*init_fn)(const char*, skelder_callback);
typedef int (*check_fn)(const char*, BSTR*);
typedef int (*plain_fn)(void);
typedef unsigned int (*len_fn)(BSTR);
typedef void (*free_fn)(BSTR);

static struct {
  init_fn init;
  check_fn check;
  plain_fn begin;
  plain_fn cancel;
  len_fn len;
  free_fn free;
} lib;

static pthread_t main_thread;
static pthread_mutex_t out_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t new_event = PTHREAD_COND_INITIALIZER;
static int new_versions = 0;    /* guarded by out_mutex */
static int download_events = 0; /* guarded by out_mutex */

static void print_hex(const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) printf("%02x", bytes[i]);
}

static int on_event(const char* event, const char* json) {
  pthread_mutex_lock(&out_mutex);
  printf("event %s %s ", event, pthread_equal(pthread_self(), main_thread) ? "main" : "other");
  print_hex((const unsigned char*)json, strlen(json));
  printf("\n");
  fflush(stdout);
  if (strcmp(event, "UPDATE_CALLBACK_NEWVERSION") == 0) ++new_versions;
  if (strcmp(event, "UPDATE_CALLBACK_DOWNLOAD_STATUS") == 0) ++download_events;
  pthread_cond_broadcast(&new_event);
  pthread_mutex_unlock(&out_mutex);
  return 1;
}

static void print_result(const char* step, int result) {
  pthread_mutex_lock(&out_mutex);
  printf("%s=%d\n", step, result);
  fflush(stdout);
  pthread_mutex_unlock(&out_mutex);
}

static void* cancel_later(void* arg) {
  const long ms = (long)(size_t)arg;
  struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&delay, NULL);
  print_result("cancel", lib.cancel());
  return NULL;
}

static void* begin_aside(void* arg) {
  (void)arg;
  print_result("begin", lib.begin());
  return NULL;
}

static void check(const char* params, int with_out) {
  BSTR out = NULL;
  const int result = lib.check(params, with_out ? &out : NULL);
  print_result("check", result);
  if (out == NULL) return;
  const unsigned int length = lib.len(out);
  pthread_mutex_lock(&out_mutex);
  printf("bstr=%u:", length);
  print_hex((const unsigned char*)out, (size_t)length * 2);
  printf("\n");
  fflush(stdout);
  pthread_mutex_unlock(&out_mutex);
  lib.free(out);
}

/* Until `*count` (an event counter) is above 0, 60 s at most. */
static void wait_event(const int* count) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&out_mutex);
  while (*count == 0) {
    if (pthread_cond_timedwait(&new_event, &out_mutex, &deadline) == ETIMEDOUT) break;
  }
  pthread_mutex_unlock(&out_mutex);
}

static void wait_stdin(void) {
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
}

static int count_threads(void) {
  DIR* d = opendir("/proc/self/task");
  if (d == NULL) return -1;
  int n = 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

static int load(const char* path) {
  if (path[0] != '/') {
    fprintf(stderr, "skelder_probe: the library path must be absolute\n");
    return 0;
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "skelder_probe: %s\n", dlerror());
    return 0;
  }
  lib.init = (init_fn)dlsym(handle, "lib_skelder_initilize");
  lib.check = (check_fn)dlsym(handle, "lib_skelder_checkupdate");
  lib.begin = (plain_fn)dlsym(handle, "lib_skelder_beginupdate");
  lib.cancel = (plain_fn)dlsym(handle, "lib_skelder_cancelupdate");
  lib.len = (len_fn)dlsym(handle, "SysStringLen");
  lib.free = (free_fn)dlsym(handle, "SysFreeString");
  if (!lib.init || !lib.check || !lib.begin || !lib.cancel || !lib.len || !lib.free) {
    fprintf(stderr, "skelder_probe: an export is missing\n");
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  main_thread = pthread_self();
  if (argc < 2 || !load(argv[1])) return 2;
  pthread_t helpers[8];
  int helper_count = 0;
  for (int i = 2; i < argc; ++i) {
    const char* step = argv[i];
    if (strncmp(step, "init:", 5) == 0) {
      const char* params = strcmp(step + 5, "NULL") == 0 ? NULL : step + 5;
      print_result("init", lib.init(params, on_event));
    } else if (strcmp(step, "check") == 0) {
      check(NULL, 1);
    } else if (strncmp(step, "check:", 6) == 0) {
      check(step + 6, 1);
    } else if (strcmp(step, "check-nobstr") == 0) {
      check(NULL, 0);
    } else if (strcmp(step, "begin") == 0) {
      print_result("begin", lib.begin());
    } else if (strncmp(step, "cancel-after:", 13) == 0 && helper_count < 8) {
      const long ms = strtol(step + 13, NULL, 10);
      if (pthread_create(&helpers[helper_count], NULL, cancel_later, (void*)(size_t)ms) == 0) {
        ++helper_count;
      }
    } else if (strcmp(step, "begin-aside") == 0) {
      pthread_t t;
      if (pthread_create(&t, NULL, begin_aside, NULL) == 0) pthread_detach(t);
    } else if (strcmp(step, "wait-event") == 0) {
      wait_event(&new_versions);
    } else if (strcmp(step, "wait-progress") == 0) {
      wait_event(&download_events);
    } else if (strcmp(step, "wait-stdin") == 0) {
      wait_stdin();
    } else if (strcmp(step, "threads") == 0) {
      print_result("threads", count_threads());
    } else {
      fprintf(stderr, "skelder_probe: unknown step %s\n", step);
      return 2;
    }
  }
  for (int i = 0; i < helper_count; ++i) pthread_join(helpers[i], NULL);
  return 0;
}
