// A JSON value on one line, as every jsonl record and every JSON value in the
// text output is written: no spaces, and bytes that are not UTF-8 replaced
// rather than stopping the run.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace smmsim {

inline std::string JsonLine(const nlohmann::ordered_json& Value) {
  return Value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace smmsim
