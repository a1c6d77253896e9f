// The bookkeeping rules of the LA firmware state, checked from the outside:
// the free partial list (singles first, then pairs as (4k | 80h), 4k + 2,
// ended by FFh), the free count, every partial in exactly one list, each
// part's used and active counts, the doubly linked note lists and partial
// chains, and the free note-slot list.
#pragma once

#include <string>

#include "synth/cm64/la/la_state.h"

namespace la_invariants {

// Empty when the state keeps every rule, else the first rule it breaks.
std::string check(const cm64sim::LaState& s);

}  // namespace la_invariants
