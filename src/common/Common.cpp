/*
 * Splits the leading token off a text in place, leaving the remainder after the delimiter for the
 * next cut.
 */
#include "common/Common.h"

#include <string>

namespace tv {

std::string CutToken(std::string& text, std::string_view delimiter)
{
    if (delimiter.empty())
        return {};
    const size_t at = text.find(delimiter);
    if (at == std::string::npos)
        return {};
    std::string head = text.substr(0, at);
    text.erase(0, at + delimiter.size());
    return head;
}

} // namespace tv
