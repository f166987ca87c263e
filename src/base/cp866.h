// cp866: the system's texts are code page 866; consoles, JSON and UTF-8 scenario files
// speak UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string Cp866ToUtf8(std::string_view cp866);
// Characters with no code page 866 form become '?'. Returns nullopt for invalid UTF-8.
std::optional<std::string> Utf8ToCp866(std::string_view utf8);

}  // namespace base
