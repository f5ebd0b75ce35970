#include "PluginChange.h"

#include <cctype>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CoreServices.h"
#include "FileIO.h"
#include "TraceLevels.h"

namespace AppProtection {

namespace {

/// At most this much of the file is read.
constexpr size_t kReadLimit = 4096;

} // namespace

void applyPluginChange(ManagementAgent* agent, const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    // Only the first word counts: a bounded prefix is read, not the file.
    std::string text;
    // A failed read leaves no word, as an empty file does.
    (void)wardfile::readPrefix(fd, text, kReadLimit);
    ::close(fd);
    size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    size_t end = begin;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    const std::string word = text.substr(begin, end - begin);
    WARD_TRACE(appControlFlowvalue, 1, L"AppProtectionController::pluginChangeHandler - %s\n", word.c_str());
    if (agent == nullptr)
        return;
    if (word == "RELOAD")
        agent->reloadPlugins();
    else
        agent->unloadPlugins();
}

} // namespace AppProtection
