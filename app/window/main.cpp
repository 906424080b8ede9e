/*
 * Program entry point; the terminal's return value becomes the exit code.
 */
#include "app/window/terminal.h"

int main(int argc, char** argv) {
    return velkor::run_terminal(argc, argv);
}
