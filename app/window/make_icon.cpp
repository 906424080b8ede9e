// Build step: draws the program's icon and writes it as VELKOR.ico, or as one PNG of a given
// size for the desktop's icon theme.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/window/icon.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--png") {
        char* end = nullptr;
        const long size = std::strtol(argv[2], &end, 10);
        if (!end || *end != '\0' || size < 8 || size > 1024) {
            std::fprintf(stderr, "velkor_make_icon: bad size '%s'\n", argv[2]);
            return 2;
        }
        return velkor::draw_icon(static_cast<int>(size)).save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: velkor_make_icon OUTPUT.ico | velkor_make_icon --png SIZE OUTPUT.png\n");
        return 2;
    }
    return velkor::write_icon_file(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
