// The mix of one voice's block into its send cells: each send adds output x
// level / 512 (truncated toward zero) to its cell, the cell saturating at
// 24 bits. All of a voice's sends run in one pass over its block; sends to
// one cell add in send order, each saturating, as one after the other would.
#pragma once

#include <cstdint>

namespace gs88 {

struct SendTarget {
  int32_t* cell;  // the cell's frames
  int32_t level;  // 10 bits
  bool first;     // the cell's first send in this block: it starts from 0
};

// `block` holds 24-bit voice outputs.
void mixSends(const SendTarget* sends, int count, const int32_t* block, int frames);
// One send after another, frame by frame: the rule itself, always built so
// tests can hold the vector form to it.
void mixSendsPortable(const SendTarget* sends, int count, const int32_t* block, int frames);
// Four frames at a time in the compiler's generic vectors: the form of
// processors without the x86 ones below (NEON on AArch64).
void mixSendsGenericVector(const SendTarget* sends, int count, const int32_t* block, int frames);

#if defined(__x86_64__)
// The vector forms behind `mixSends`, named so tests can hold each one to
// the rule on a processor that has it.
bool mixSendsHasAvx2();
bool mixSendsHasAvx512();
void mixSendsAvx2(const SendTarget* sends, int count, const int32_t* block, int frames);
void mixSendsAvx512(const SendTarget* sends, int count, const int32_t* block, int frames);
#endif

}  // namespace gs88
