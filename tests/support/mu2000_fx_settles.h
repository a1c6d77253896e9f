// The set-up the MU2000 effect settle tests share: records whose
// coefficients and words rise in a known ramp, so an expected value names
// its index; requests with parameter lists; one settle into fresh
// parameters; and the fixture that holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_roms.h"

namespace mu2000_fx_settles {

// The 96 record coefficients, `start` and up by `step`.
inline std::vector<int16_t> coefficient_ramp(int step, int start) {
  std::vector<int16_t> coefs(96);
  for (int i = 0; i < 96; ++i) coefs[size_t(i)] = int16_t(step * i + start);
  return coefs;
}

// The 32 record words, `start` and up by `step`.
inline std::vector<uint16_t> word_ramp(int step, int start) {
  std::vector<uint16_t> words(32);
  for (int i = 0; i < 32; ++i) words[size_t(i)] = uint16_t(start + step * i);
  return words;
}

// Parameters 1-16 from `values`, 64 where the list stops short.
inline void set_parameters(zar2000::fx_settings::effect_request& r, const std::vector<uint16_t>& values) {
  for (int i = 0; i < 16; ++i) r.values[i] = i < int(values.size()) ? values[size_t(i)] : 64;
}

// Each (parameter number, value) of `changes`.
template <class Changes>
void change_parameters(zar2000::fx_settings::effect_request& r, const Changes& changes) {
  for (const auto& [parameter, value] : changes) r.values[parameter - 1] = uint16_t(value);
}

// Parameters 1-16 from `defaults`, then each (parameter number, value) of
// `changes`.
template <class Changes = std::vector<std::pair<int, uint16_t>>>
void set_parameters(zar2000::fx_settings::effect_request& r, const uint16_t (&defaults)[16], const Changes& changes) {
  for (int i = 0; i < 16; ++i) r.values[i] = defaults[i];
  change_parameters(r, changes);
}

// What the settle makes of `r` in zeroed parameters; `known` learns whether
// the kind's own handler took the request. The call is found through the
// request's namespace, so each kind's header may come after this one.
template <class Params>
Params settled(const zar2000::fx_settings::effect_request& r, zar2000::fx_settings::effect_extras& extras,
               bool* known = nullptr) {
  Params p{};
  const bool handled = settle(r, p, extras);
  if (known) *known = handled;
  return p;
}

// A settle test's fixture: the ROM its constructor plants, the extras the
// last settle left, requests on the ROM, the settle into `Params` and the
// record as stored.
template <class Params>
class SettleTest : public ::testing::Test {
 protected:
  // Both halves of the type name `kind` and `variant`; parameters are zero
  // but for each (parameter number, value) of `changes`.
  zar2000::fx_settings::effect_request kind_request(int kind, int variant, int handler,
                                                    const std::vector<std::pair<int, int>>& changes = {}) const {
    zar2000::fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, kind, variant, handler);
    change_parameters(r, changes);
    return r;
  }
  // Into the extras as the last settle left them.
  Params settle(const zar2000::fx_settings::effect_request& r, bool* known = nullptr) {
    return settled<Params>(r, *extras, known);
  }
  // Into fresh extras, so that they hold this settle's entries alone.
  Params settle_fresh(const zar2000::fx_settings::effect_request& r, bool* known = nullptr) {
    extras = std::make_unique<zar2000::fx_settings::effect_extras>();
    return settle(r, known);
  }
  // Into the extras as they are, where the kind's own handler must take
  // the request exactly when `own`.
  Params settle_own(const zar2000::fx_settings::effect_request& r, bool own) {
    bool known = !own;
    const Params p = settle(r, &known);
    EXPECT_EQ(known, own) << "handler " << r.handler;
    return p;
  }
  Params stored(const zar2000::fx_settings::effect_request& r) {
    Params p{};
    zar2000::fx_settings::load_stored(r, p);
    return p;
  }
  mu2000_roms::Program program;
  std::unique_ptr<zar2000::fx_settings::effect_extras> extras = std::make_unique<zar2000::fx_settings::effect_extras>();
};

}  // namespace mu2000_fx_settles
