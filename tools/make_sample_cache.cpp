// Writes the bundled sample scene as an animation cache.
#include <exception>
#include <iostream>

#include "sample_scene.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: qrv_make_sample_cache cache.bin\n";
        return 1;
    }
    // The bytes are built in full before writeFile is called, so a scene that fails to build
    // leaves the file at argv[1] untouched and ends with status 1.
    try {
        qrv::builder::writeFile(argv[1],
                                qrv::builder::buildCache(qrv::builder::sampleScene()).bytes);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    return 0;
}
