/*
 * Passes the command line to runTessaly, whose result becomes the exit code.
 */
#include "desktop/shell/shell_entry.h"

int main(int argc, char** argv) { return runTessaly(argc, argv); }
