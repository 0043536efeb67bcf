/*
 * Passes the arguments unchanged to RunCommandLine and exits with its result.
 */
#include "front_end.h"

int main(int argc, char** argv) { return RunCommandLine(argc, argv); }
