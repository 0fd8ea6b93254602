// The translation tables of the core: English and German texts of the keys the
// pages pass, and the list of languages offered.
#pragma once

#include <string>
#include <string_view>

namespace standin_core {

// `name` translated for `lang` ("de", "de_DE", "de-DE"): that language's entry, else the
// English one, else the name unchanged. A braced part ("new-version-of-{Velmoran}-tip")
// is looked up as "{}" and put back into the text.
std::string translateText(std::string_view name, std::string_view lang);
// [[code, display name], ...] as JSON text.
std::string languagesJson();

}  // namespace standin_core
