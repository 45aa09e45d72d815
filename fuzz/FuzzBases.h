// The boards the structured targets start from: smmsim's default board and
// every scenario of examples/ (embedded at configure time).
#pragma once

#include <cstddef>
#include <string_view>

namespace smmfuzz {

extern const size_t BASE_SCENARIO_COUNT;
std::string_view BaseText(size_t Index);

}  // namespace smmfuzz
