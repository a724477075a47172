/*
 * Shapes text for messages and lookups; each function returns a new string and leaves the caller's
 * text as it was.
 */
#include "tools/render_common.h"

namespace korvel {

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    // {"a", "b"} gives "a, b".
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

} // namespace korvel
