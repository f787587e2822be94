// A name beside another that differs from it in case alone: a file system
// that tells names apart by case keeps the capitals a game folder had on
// the CD or the Windows drive it was copied from, where Windows would have
// found the file under either.
#pragma once

#include <string>

namespace files {

// The name (without its folder) of such a file beside `name`, the first in
// byte order where there are several; empty where there is none.
std::string NameInOtherCase(const char* name);

}  // namespace files
