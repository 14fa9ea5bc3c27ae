#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovari::x11 {

// The keysyms that type a text, one per code point, in order: Latin-1 characters are their
// own keysyms, every other character is 0x1000000 | code point (so characters beyond the
// Basic Multilingual Plane work too). Line breaks, tab, backspace, escape and delete become
// their function keysyms; other control characters and unpaired surrogates are dropped.
std::vector<std::uint32_t> keysymsForText(const std::u16string& text);

}  // namespace tovari::x11
