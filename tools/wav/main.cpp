/*
 * Hands the command line, minus the program name, to the WAV tool.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/wav/wav_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return velkor::wavtool::run(args, std::cout, std::cerr);
}
