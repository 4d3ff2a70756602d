// tessavo-decode: the processes in which source files are parsed (see helper_main.cpp).

#include "decode/helper_process.h"

int main(int argc, char** argv) {
    return tessavo::decode::helper_main(argc, argv);
}
