#include "app/Exit.h"

#include <cstdio>

namespace host {

void PrintError(const std::string& text) { std::fprintf(stderr, "zarnsp: %s\n", text.c_str()); }

}  // namespace host
