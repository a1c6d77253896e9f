// Where the emulated picture lands in the window: letterboxed at the
// machine's aspect inside the area the interface leaves, offset by the main
// viewport, with texture coordinates covering only the frame's part of the
// 800 x 600 texture.
#include <gtest/gtest.h>

#include "app/video.h"

namespace {

TEST(PictureQuad, LetterboxedAtTheAspect) {
  struct Case {
    const char* what;
    float origin_x, origin_y;
    int area_x, area_y, area_w, area_h;
    int width, height, aspect;
    PictureQuad expected;
  } cases[] = {
      {"4:3 in 4:3", 0, 0, 0, 0, 800, 600, 768, 512, 1333, {0, 0, 800, 600, 0.96f, 512.0f / 600}},
      {"4:3 in a wide window: bars left and right", 0, 0, 0, 0, 1280, 720, 768, 512, 1333,
       {160, 0, 1120, 720, 0.96f, 512.0f / 600}},
      {"4:3 in a tall window: bars above and below", 0, 0, 0, 0, 600, 800, 768, 512, 1333,
       {0, 175, 600, 625, 0.96f, 512.0f / 600}},
      {"512 x 512 at its aspect", 0, 0, 0, 0, 800, 600, 512, 512, 1333,
       {0, 0, 800, 600, 0.64f, 512.0f / 600}},
      {"no aspect yet: 4:3", 0, 0, 0, 0, 1000, 600, 256, 240, 0, {100, 0, 900, 600, 0.32f, 0.4f}},
      {"viewport and area offsets add up", 10, 20, 0, 30, 800, 570, 768, 512, 1333,
       {410 - 380, 50, 410 + 380, 620, 0.96f, 512.0f / 600}},
      {"an aspect of 1:1", 0, 0, 0, 0, 800, 600, 512, 512, 1000, {100, 0, 700, 600, 0.64f, 512.0f / 600}},
  };
  for (const Case& c : cases) {
    PictureQuad q = picture_quad(c.origin_x, c.origin_y, c.area_x, c.area_y, c.area_w, c.area_h,
                                 c.width, c.height, c.aspect);
    EXPECT_FLOAT_EQ(q.x0, c.expected.x0) << c.what;
    EXPECT_FLOAT_EQ(q.y0, c.expected.y0) << c.what;
    EXPECT_FLOAT_EQ(q.x1, c.expected.x1) << c.what;
    EXPECT_FLOAT_EQ(q.y1, c.expected.y1) << c.what;
    EXPECT_FLOAT_EQ(q.u1, c.expected.u1) << c.what;
    EXPECT_FLOAT_EQ(q.v1, c.expected.v1) << c.what;
  }
}

}  // namespace
