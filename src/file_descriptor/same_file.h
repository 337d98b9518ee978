// The one test of whether a path names a file the program holds open.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qrv {

// Whether `path` names the file that `file` describes (as stat or fstat
// filled it in): the same device and inode, whatever the spelling of the
// path, a link to it, /dev/stdout. False when the path names nothing.
bool namesFile(const std::string& path, const struct stat& file);

}  // namespace qrv
