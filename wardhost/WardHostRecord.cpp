/*
 * Writes the host's record as JSON lines. open swaps any earlier file for the one at the path,
 * opened to append. write builds one line from the event name and fields whose values are JSON
 * already, then appends and flushes it under the mutex. While no file is open, the line is built
 * and dropped.
 */
#include "WardHostRecord.h"

#include <unistd.h>

#include "FileIO.h"
#include "Json.h"

namespace wardhost {

std::string jsonString(const std::string &text)
{
    return "\"" + wardjson::escapeUtf8(text) + "\"";
}

bool Record::open(const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
    // Its own file only: never one another user made or links to.
    const int fd = wardfile::openOwnAppending(path);
    if (fd < 0)
        return false;
    m_file = ::fdopen(fd, "a");
    if (m_file == nullptr)
        ::close(fd);
    return m_file != nullptr;
}

void Record::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

void Record::write(const std::string &event, const std::vector<std::pair<std::string, std::string>> &fields)
{
    // The whole line is built before the lock is taken, so only the append and flush are
    // serialized between threads.
    std::string line = "{\"event\":" + jsonString(event);
    for (const auto &f : fields)
        line += "," + jsonString(f.first) + ":" + f.second;
    line += "}\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file == nullptr)
        return;
    std::fputs(line.c_str(), m_file);
    std::fflush(m_file);
}

} // namespace wardhost
