// What a power loss would leave of a SQLite database: a file system for tests, installed as
// SQLite's default, that passes every call to the system's own and keeps, for each file, its
// content as of its last flush to the disk (xSync). Writes after that flush count as lost,
// which is the worst a power loss may do; a database written only through flushed commits
// must read back whole from such an image.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace qb::power_loss {

// Makes the file system SQLite's default for every connection opened afterwards in this
// process. Calling it again does nothing.
void Install();

// Writes into the folder `dir` (which must exist) the files a power loss at this moment would
// leave of the database at `db_path`: the main file and its write-ahead log, each as of its last
// flush, under the same names as the originals. A file never flushed since this process opened
// it is taken as it was when first opened; a log never flushed is left out.
Result<> SaveImage(const std::string& db_path, const std::string& dir);

// How many times the file at `path` was flushed since Install.
int64_t Flushes(const std::string& path);

}  // namespace qb::power_loss
