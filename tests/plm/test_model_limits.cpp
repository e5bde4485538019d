// Model files that would make an endless walk: a structure without cycles
// that unfolds into more occurrences than any export could visit is refused
// with a clear error, quickly; one of a real assembly's size loads.
#include <gtest/gtest.h>

#include "ZEPHostSession.h"
#include "ZEPTestModels.h"
#include "plm/ZEPSession.h"

namespace {

// Levels L0 (the root) .. L<levels>, each holding `width` instances of the next.
std::string Doubling(int levels, int width) {
  std::string text = R"({"format": 1, "root": "L0", "products": [)";
  for (int level = 0; level < levels; ++level) {
    text += R"({"id": "L)" + std::to_string(level) + R"(", "instances": [)";
    for (int i = 0; i < width; ++i)
      text += std::string(i ? ", " : "") + R"({"id": "I)" + std::to_string(i) + R"(", "of": "L)" +
              std::to_string(level + 1) + R"("})";
    text += "]}, ";
  }
  text += R"({"id": "L)" + std::to_string(levels) + R"(", "part": {}}]})";
  return text;
}

TEST(ModelLimits, StructureThatUnfoldsBeyondTheLimitIsRefused) {
  for (auto [levels, width] : {std::pair{40, 2}, std::pair{8, 8}, std::pair{200, 10}}) {
    const std::string text = Doubling(levels, width);
    EXPECT_EQ(zeptest::Refusal([&] { zephost::LoadModelText(text, "wide.json"); }),
              "wide.json: products: the structure below root product \"L0\" unfolds into more than 10000000 "
              "occurrences")
        << levels << " levels of " << width;
  }
  // 2^21 - 1 occurrences: within the limit.
  EXPECT_NO_THROW(zephost::LoadModelText(Doubling(20, 2), "wide.json"));
}

}  // namespace
