// Build step: draws the program's icon and writes it as VELKOR.ico (path given as argument).
#include <cstdio>

#include "app/icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velkor_make_icon OUTPUT.ico\n");
        return 2;
    }
    return velkor::write_icon_file(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
