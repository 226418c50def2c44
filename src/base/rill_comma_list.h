// The pieces of a comma-separated setting, as written: "a, b,,c" gives "a", " b", "" and "c".
// Each reader trims and checks its pieces its own way.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> rill_split_commas(const char* list) {
    std::vector<std::string> pieces;
    if (list == nullptr) return pieces;
    const std::string text(list);
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        pieces.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return pieces;
}
