#include <gtest/gtest.h>

#include "quvane/files_common/grid_setting_names.hpp"

namespace quvane {
namespace {

TEST(GridSettingNames, EveryCodeHasAWord) {
  const std::initializer_list<std::pair<uint32_t, const char*>> modes{
      {0, "off"}, {1, "nearest"}, {2, "linear"}, {3, "lanczos"}, {4, "exact"}, {7, "nearest"}};
  for (const auto& [code, word] : modes) EXPECT_STREQ(gridModeToString(code), word) << code;
  const std::initializer_list<std::pair<uint32_t, const char*>> operations{
      {0, "replace"}, {1, "average"}, {2, "stdev"}, {9, "replace"}};
  for (const auto& [code, word] : operations) EXPECT_STREQ(gridOperationToString(code), word) << code;
  const std::initializer_list<std::pair<uint32_t, const char*>> directions{
      {0, "forward"}, {1, "reverse"}, {2, "bidirectional"}, {5, "forward"}};
  for (const auto& [code, word] : directions) EXPECT_STREQ(gridDirectionToString(code), word) << code;
}

}  // namespace
}  // namespace quvane
