// Turns fuzzer bytes into a scenario the reader accepts: a base board (the
// default board, an example or the empty scenario), then edits drawn from the
// bytes, each within the documented limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace smmfuzz {

// How many base boards there are: a seed whose one byte is B starts from base
// B, so the seed corpus of the structured targets is one byte per base.
size_t BaseCount();

// The scenario file text.
std::string DecodeScenario(const uint8_t* Data, size_t Size);

}  // namespace smmfuzz
