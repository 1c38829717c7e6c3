#include "TavrikUSBFlasher/JsonText.hpp"

namespace tavrik {

std::string jsonText(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string utf8Text(std::string_view text)
{
    // The library's writer replaces bad UTF-8 in a string; reading the string back gives the text
    // with the replacements made.
    return nlohmann::json::parse(jsonText(std::string(text))).get<std::string>();
}

std::optional<nlohmann::ordered_json> parseJsonObject(std::string_view text)
{
    // The library's parser refuses bad UTF-8 outright.
    auto object = nlohmann::ordered_json::parse(utf8Text(text), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return std::nullopt;
    }
    return object;
}

} // namespace tavrik
