/*
 * Program entry point, which passes the arguments to run_terminal and returns its result as the
 * exit status.
 */
#include "app/trellan.h"

int main(int argc, char** argv) { return velkor::run_terminal(argc, argv); }
