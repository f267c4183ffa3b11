#pragma once
// Small helpers both programs use: the token cutter. Stateless; any thread.

#include <string>
#include <string_view>

namespace tv {

// Cuts text at the first occurrence of delimiter (letter case counts):
// returns what precedes it and removes that and the delimiter from the front
// of text. Not found (or an empty delimiter): returns the empty text and
// leaves text unchanged. "udp://dest:1234" with "//" gives "udp:" and leaves
// "dest:1234".
std::string CutToken(std::string& text, std::string_view delimiter);

} // namespace tv
