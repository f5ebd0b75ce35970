/*
 * Builds startbench's report lines from one start's step times, given in seconds. Each figure
 * becomes a fixed-width millisecond field, or a padded "n/a" when the load end was not seen.
 * stepsLine lays out one start. additionLine compares a start with the reference start and with
 * the chunked read, and makes the load's share and its ratio only when both starts have a load
 * end.
 */
#include "StartReport.h"

#include <cstdio>

namespace startbench {

namespace {

std::string format(const char* fmt, double value)
{
    char text[64];
    // snprintf truncates to the 64-byte buffer and always ends it with a null.
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

/// "%7.1f ms", or "n/a" in the same width.
std::string milliseconds(const std::optional<double>& seconds)
{
    // Both branches are ten characters wide: 0.0166 s gives "   16.6 ms".
    return seconds ? format("%7.1f ms", *seconds * 1e3) : "    n/a   ";
}

} // namespace

std::string stepsLine(unsigned applications, double fileMiB, const Start& start)
{
    // The application count goes through the double formatter, so 2 prints as "      2".
    return "  " + format("%7.0f", applications) + " applications " + format("%7.1f", fileMiB) +
           " MiB: loaded " + milliseconds(start.loaded) + "  link " + milliseconds(start.link) + "  hooking " +
           milliseconds(start.hooking) + "  first answer " + milliseconds(start.answer) + "\n";
}

std::string additionLine(const Start& start, const Start& base, double read)
{
    const double added = start.answer - base.answer;
    std::optional<double> loadAdded;
    // The load's share stays empty unless both starts saw their load end, which also drops its
    // ratio below.
    if (start.loaded && base.loaded)
        loadAdded = *start.loaded - *base.loaded;
    std::string line = "      added by the profile " + milliseconds(added) + ", of which the load " +
                       milliseconds(loadAdded) + "; chunked read " + format("%6.1f ms", read * 1e3) +
                       "; added/read " + format("%5.2f", added / read);
    if (loadAdded)
        line += ", load added/read " + format("%5.2f", *loadAdded / read);
    return line + "\n";
}

} // namespace startbench
