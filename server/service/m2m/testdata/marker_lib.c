/* Writes the file named by M2M_MARKER_FILE when loaded: proof that a process loaded it. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void LeaveMarker(void) {
  const char *path = getenv("M2M_MARKER_FILE");
  if (path == NULL) return;
  FILE *f = fopen(path, "w");
  if (f != NULL) {
    fputs("loaded\n", f);
    fclose(f);
  }
}

int Start(const char *sid, const char *domain, void *callback) { return 0; }
