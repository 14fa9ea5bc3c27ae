#include "platform/x11/XTestKeysyms.h"

#include <optional>

namespace tovari::x11 {
namespace {

constexpr std::uint32_t kUnicodeKeysymBase = 0x1000000;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::optional<std::uint32_t> keysymFor(char32_t codePoint)
{
    switch (codePoint) {
    case U'\n':
    case U'\r':
        return 0xff0d;  // Return
    case U'\t':
        return 0xff09;  // Tab
    case U'\b':
        return 0xff08;  // BackSpace
    case 0x1b:
        return 0xff1b;  // Escape
    case 0x7f:
        return 0xffff;  // Delete
    default:
        break;
    }
    if (codePoint < 0x20 || (codePoint >= 0x80 && codePoint < 0xa0))
        return std::nullopt;  // no keysym types a control character
    if (codePoint < 0x100)
        return codePoint;
    return kUnicodeKeysymBase | codePoint;
}

}  // namespace

std::vector<std::uint32_t> keysymsForText(const std::u16string& text)
{
    std::vector<std::uint32_t> keysyms;
    keysyms.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i];
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            codePoint = 0x10000 + ((char32_t{text[i]} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
            ++i;
        } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
            continue;
        }
        if (const auto keysym = keysymFor(codePoint))
            keysyms.push_back(*keysym);
    }
    return keysyms;
}

}  // namespace tovari::x11
