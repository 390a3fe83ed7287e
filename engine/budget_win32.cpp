#include "engine/budget.h"

#include <cstdio>

namespace {

// Descriptors and streams the program itself holds besides the walk's: the standard streams,
// the pointer file, an output file and what the runtime keeps for itself.
constexpr int runtime_reserve = 8;

} // namespace

// An article open for reading holds one of the C runtime's descriptors, whose number the
// runtime bounds as it bounds its streams; handles of directory searches are the system's own
// and practically unbounded.
int budget_open_files()
{
    return ::_getmaxstdio() - runtime_reserve;
}

// The C runtime's table of descriptors has its size set once, at _setmaxstdio: nothing to grow.
void budget_prepare(int) {}
