// cp866: the system's texts are code page 866; consoles, JSON and UTF-8 scenario files
// speak UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string Cp866ToUtf8(std::string_view cp866);

// The UTF-8 form of code point `c` added to `out`.
void AppendUtf8(std::string& out, char32_t c);
// Decodes the UTF-8 sequence at `at` into `c` and moves `at` past it; false (and `at` left
// as it was) for an overlong form, a surrogate, a value beyond U+10FFFF or a cut sequence.
bool DecodeUtf8(std::string_view text, std::size_t& at, char32_t& c);
// Characters with no code page 866 form become '?'. Returns nullopt for invalid UTF-8.
std::optional<std::string> Utf8ToCp866(std::string_view utf8);

}  // namespace base
