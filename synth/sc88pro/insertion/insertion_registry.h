// The table of every insertion type the effect can load.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88 {

// Every insertion type, entry 0 being 00 00 "Thru", the fallback of every
// request no type matches.
InsertionRegistry insertionTypes();

}  // namespace gs88
