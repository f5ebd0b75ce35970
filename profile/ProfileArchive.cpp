/*
 * Records the class names an archive has met, so each class's preamble is written or read only at
 * its first object.
 */
#include "ProfileArchive.h"

namespace AppProtection {

bool ProfileClassesSeen::firstTime(std::string_view className)
{
    for (const std::string& name : m_names)
        if (name == className)
            return false;
    m_names.emplace_back(className);
    return true;
}

bool ProfileClassesSeen::firstTime(const char* className)
{
    for (const char* p : m_pointers)
        if (p == className)
            return false;
    // The name may have been met through another pointer; the text decides, and the pointer is
    // stored either way.
    bool first = firstTime(std::string_view(className));
    m_pointers.push_back(className);
    return first;
}

} // namespace AppProtection
