// Writing the report's HTML: text and attribute values escaped, and the
// numbers of a record in the forms the text trace uses.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace smmsim::html {

// Text safe inside an element or a double-quoted attribute value.
std::string Escaped(std::string_view Text);

// Appends Text escaped as Escaped does; the page's thousands of cells go
// through here, most with nothing to escape.
void AppendEscaped(std::string& Out, std::string_view Text);

// Appends Value as Hex() writes it ("0x001B" for 4 digits), without the
// formatting machinery that a page of thousands of cells would pay for:
// Hex() fills a short string in place.
void AppendHex(std::string& Out, uint64_t Value, int Digits);

// Appends Value in decimal, as std::to_string writes it, without a string
// of its own.
void AppendNumber(std::string& Out, uint64_t Value);

// A number with the digits after the point that the record's JSON shows
// ("93.3", "2.7"), for the modelled times.
std::string Decimal(double Value);

}  // namespace smmsim::html
