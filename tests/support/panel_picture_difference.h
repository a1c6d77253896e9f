// Two panel pictures compared in every field they have, so a test that
// expects equal pictures says which field differed and how, and a field
// added to a picture cannot be left out of the comparison unnoticed.
#pragma once

#include <cstddef>
#include <string>

#include "synth/sound_module.h"
#include "synth/synth_lcd_frame.h"

namespace panel_picture {

// A field added to either picture changes its size: compare it below, then
// update the size here.
static_assert(sizeof(synth_lcd::Frame) == 128, "compare the new field of synth_lcd::Frame");
static_assert(sizeof(synth::DotPicture) == 48 * 8 + 1, "compare the new field of synth::DotPicture");

namespace detail {

inline std::string differs(const std::string& field, unsigned a, unsigned b) {
  return field + ": " + std::to_string(a) + " against " + std::to_string(b);
}

template <typename T, size_t N>
std::string first_difference(const std::string& field, const T (&a)[N], const T (&b)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return differs(field + "[" + std::to_string(i) + "]", unsigned(a[i]), unsigned(b[i]));
  }
  return "";
}

}  // namespace detail

// "" when the frames agree in every field, else the first field that does
// not, with both values.
inline std::string difference(const synth_lcd::Frame& a, const synth_lcd::Frame& b) {
  using detail::differs;
  using detail::first_difference;
  if (a.lit != b.lit) return differs("lit", a.lit, b.lit);
  std::string d = first_difference("text", a.text, b.text);
  for (int c = 0; d.empty() && c < synth_lcd::kUserChars; ++c) {
    d = first_difference("user_chars[" + std::to_string(c) + "]", a.user_chars[c], b.user_chars[c]);
  }
  if (d.empty()) d = first_difference("levels", a.levels, b.levels);
  if (!d.empty()) return d;
  if (a.meter_bitmap != b.meter_bitmap) return differs("meter_bitmap", a.meter_bitmap, b.meter_bitmap);
  if (a.background != b.background) return differs("background", a.background, b.background);
  if (a.unlit_dot != b.unlit_dot) return differs("unlit_dot", a.unlit_dot, b.unlit_dot);
  return "";
}

inline std::string difference(const synth::DotPicture& a, const synth::DotPicture& b) {
  for (int c = 0; c < 48; ++c) {
    std::string d = detail::first_difference("cells[" + std::to_string(c) + "]", a.cells[c], b.cells[c]);
    if (!d.empty()) return d;
  }
  if (a.contrast != b.contrast) return detail::differs("contrast", a.contrast, b.contrast);
  return "";
}

// Both members are compared whatever the tag says: a module leaves the one
// it does not fill as it was, so pictures that started alike stay alike.
inline std::string difference(const synth::PanelPicture& a, const synth::PanelPicture& b) {
  if (a.tag != b.tag) return detail::differs("tag", unsigned(a.tag), unsigned(b.tag));
  std::string d = difference(a.text, b.text);
  if (!d.empty()) return "text frame " + d;
  d = difference(a.dots, b.dots);
  return d.empty() ? "" : "dot picture " + d;
}

}  // namespace panel_picture
