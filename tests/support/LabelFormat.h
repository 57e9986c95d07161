#pragma once

// Whether a label reads as "%.2f <unit>" of a non-negative number: digits,
// a point, exactly two digits, a space and the unit; "inf <unit>" is what
// the formatter makes of an infinite rate.
#include <cctype>
#include <string>

inline bool IsTwoDecimalLabel(const std::string& text, const std::string& unit)
{
    const std::string tail = " " + unit;
    if (text.size() <= tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string number = text.substr(0, text.size() - tail.size());
    if (number == "inf") return true;
    const size_t point = number.find('.');
    if (point == std::string::npos || point == 0 || number.size() - point != 3) return false;
    for (size_t i = 0; i < number.size(); ++i)
        if (i != point && !std::isdigit(static_cast<unsigned char>(number[i]))) return false;
    return true;
}
