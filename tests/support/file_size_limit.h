// A full disk, as far as one process can tell: the body runs in a child
// process whose files cannot grow past `bytes` (writes beyond fail with
// EFBIG instead of raising SIGXFSZ). Returns the body's result, or -1 when
// the child did not exit normally.
#pragma once

#include <cstdint>
#include <functional>

namespace file_size_limit {

int run(uint64_t bytes, const std::function<int()>& body);

}  // namespace file_size_limit
