// The message a call leaves by through `gs88::fail`, or "" when it returns.
#pragma once

#include <string>

#include "synth/sc88pro/fail.h"

namespace sc88pro_test {

template <class Call>
std::string failureOf(Call&& call) {
  try {
    call();
  } catch (const gs88::EngineFailure& failure) {
    return failure.message();
  }
  return "";
}

}  // namespace sc88pro_test
