// Writing the report's HTML: text and attribute values escaped, and the
// numbers of a record in the forms the text trace uses.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace smmsim::html {

// Text safe inside an element or a double-quoted attribute value.
std::string Escaped(std::string_view Text);

// A number with the digits after the point that the record's JSON shows
// ("93.3", "2.7"), for the modelled times.
std::string Decimal(double Value);

}  // namespace smmsim::html
