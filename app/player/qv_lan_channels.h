// The channel-name text of a LAN device record ("1:Door,2:Yard"): entries
// separated by ",", each starting with a two-character prefix that is not
// part of the name.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The text after the first `n` characters (UTF-8), "" when shorter.
std::string QVDropCharacters(const std::string& s, size_t n);
// The names of the entries, in order; an entry too short to carry a name
// after its prefix gives none.
std::vector<std::optional<std::string>> QVLanChannelNames(const std::string& text);
