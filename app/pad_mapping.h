// The pad mapping as both interfaces show it: the desktop settings window
// and the handheld menu list an input's targets, choose one and put them all
// back through these calls, so the stored mapping follows the same rules in
// both. Main thread only.
#pragma once

#include <vector>

struct Choice;

namespace pad_mapping {

// The targets pad input `input` can have, as choices valued by their index;
// *current is the one it has now (the first when none matches).
std::vector<Choice> choices(int input, int* current);

// Points input at choice and keeps the whole mapping in "settings.ini". A
// mapping too long to store leaves the stored one as it was.
void choose(int input, int choice);

// Puts every input back on its default target and forgets the stored mapping.
void reset();

}  // namespace pad_mapping
