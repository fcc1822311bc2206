#pragma once

#include <cstdio>
#include <string>

// Opening the rpg_rt file named on the command line. Each platform has one
// implementation file, chosen by the build. Only regular files count: a
// directory, a FIFO or a device is treated as a file that cannot be opened,
// and looking at one never blocks.
namespace TargetFile {

// Opens the file for reading and closes it again: true when that worked.
bool canOpenForReading(const std::string& path);

// Opens the file as an unbuffered binary stream for reading and writing,
// without creating or truncating it; when writing is refused, for reading
// only, with `writable` false. Returns nullptr when neither works.
std::FILE* open(const std::string& path, bool& writable);

}  // namespace TargetFile
