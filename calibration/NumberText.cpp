/*
 * Prints a number with more and more digits until parsing the text returns the same value.
 */
#include "calibration/NumberText.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

template <typename T, typename Parse>
std::string ShortestText(T value, Parse parse)
{
    char text[32];
    for (int digits = std::numeric_limits<T>::digits10; digits <= std::numeric_limits<T>::max_digits10; ++digits)
    {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        // A double 0.1 passes at once as "0.1"; NaN equals nothing, so it runs through all the
        // precisions.
        if (parse(text) == value) break;
    }
    return text;
}

}  // namespace

std::string NumberText::Shortest(double value)
{
    return ShortestText(value, [](const char* text) { return std::strtod(text, nullptr); });
}

std::string NumberText::Shortest(float value)
{
    // Parsing as float matters: "0.1" read as a double differs from 0.1f.
    return ShortestText(value, [](const char* text) { return std::strtof(text, nullptr); });
}
