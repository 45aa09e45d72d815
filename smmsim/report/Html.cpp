#include "smmsim/report/Html.h"

#include <nlohmann/json.hpp>

namespace smmsim::html {

std::string Escaped(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&#39;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string Decimal(double Value) { return nlohmann::ordered_json(Value).dump(); }

}  // namespace smmsim::html
