// Writes the bundled sample scene as an animation cache.
#include <exception>
#include <iostream>

#include "sample_scene.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: qrv_make_sample_cache cache.bin\n";
        return 1;
    }
    try {
        qrv::testing::writeFile(argv[1], qrv::testing::buildCache(qrv::testing::sampleScene()).bytes);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    return 0;
}
