/*
 * Turns text into station addresses and back. Parsing is all or nothing: one bad piece refuses the
 * whole list.
 */
#include "master/AddressList.h"

#include <charconv>
#include <set>

namespace vt58::master {

namespace {
std::optional<int> address(std::string_view t)
{
    int v = 0;
    // from_chars stops at the first character that is no digit, so the end check refuses "5x".
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 1 || v > 247)
        return std::nullopt;
    return v;
}
} // namespace

std::optional<std::vector<int>> parseAddressList(std::string_view text)
{
    std::vector<int> out;
    std::set<int> seen;
    std::size_t at = 0;
    // At text.size() one more, empty piece is read, so empty text and "1," are refused.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view piece = text.substr(at, comma - at);
        const std::size_t dash = piece.find('-');
        const auto lo = address(piece.substr(0, dash));
        const auto hi = dash == std::string_view::npos ? lo : address(piece.substr(dash + 1));
        if (!lo || !hi || *hi < *lo)
            return std::nullopt;
        // For "5-8,6" the second 6 is dropped and the order of first appearance stays.
        for (int a = *lo; a <= *hi; ++a)
            if (seen.insert(a).second)
                out.push_back(a);
        at = comma + 1;
    }
    return out;
}

std::string addressListText(const std::vector<int>& a)
{
    std::string out;
    for (std::size_t i = 0; i < a.size();) {
        std::size_t j = i;
        while (j + 1 < a.size() && a[j + 1] == a[j] + 1)
            ++j;
        out += (out.empty() ? "" : ",") + std::to_string(a[i]);
        // A run of two, where j is i + 1, takes a comma: "5,6", not "5-6".
        if (j > i)
            out += (j == i + 1 ? "," : "-") + std::to_string(a[j]);
        i = j + 1;
    }
    return out;
}

} // namespace vt58::master
