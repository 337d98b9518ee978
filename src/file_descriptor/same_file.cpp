/*
 * Matches a path to a stat result by file identity.
 */
#include "file_descriptor/same_file.h"

namespace qrv {

bool namesFile(const std::string& path, const struct stat& file) {
    struct stat named {};
    // stat follows symbolic links, so targets are compared.
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == file.st_dev &&
           named.st_ino == file.st_ino;
}

}  // namespace qrv
