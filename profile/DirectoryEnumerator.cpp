#include "DirectoryEnumerator.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool within(const fs::path& root, const fs::path& target)
{
    const std::string& r = root.native();
    const std::string& t = target.native();
    if (t.compare(0, r.size(), r) != 0)
        return false;
    return t.size() == r.size() || r.back() == '/' || t[r.size()] == '/';
}

} // namespace

std::vector<std::string> DirectoryEnumerator::enumerate(std::string directory, bool includeDirs, bool dirsOnly)
{
    std::vector<std::string> found;
    // The system calls stop at a NUL: every name below would read as the
    // folder before it, and the walk would never end.
    if (directory.find('\0') != std::string::npos)
        throw fs::filesystem_error("folder name holds a NUL", std::make_error_code(std::errc::invalid_argument));
    fs::path dir = fs::absolute(fs::path(directory));
    if (!fs::exists(dir) || fs::is_symlink(dir))
        return found;
    // Links are followed only to what lies inside the folder itself.
    const fs::path root = fs::canonical(dir);

    // One open iterator per folder being walked, the deepest last: the
    // walk's memory grows with the depth, not with the call stack.
    std::vector<fs::directory_iterator> open;
    open.emplace_back(dir);
    size_t seen = 0;
    while (!open.empty()) {
        fs::directory_iterator& it = open.back();
        if (it == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        const fs::path entry = it->path();
        std::error_code ec;
        it.increment(ec);
        if (ec)
            open.pop_back(); // the rest of an unreadable folder is skipped
        if (++seen > m_maxEntries)
            throw fs::filesystem_error("too many entries below the folder", dir,
                                       std::make_error_code(std::errc::value_too_large));
        std::error_code sec;
        fs::file_status st = fs::symlink_status(entry, sec);
        const bool link = fs::is_symlink(st);
        if (link) {
            // A broken link, or one leading out of the folder, is skipped.
            const fs::path target = fs::canonical(entry, sec);
            if (sec || !within(root, target))
                continue;
            st = fs::status(target, sec);
        }
        // A vanished entry: go on with the next.
        if (sec || !fs::exists(st))
            continue;
        if (fs::is_directory(st)) {
            if (includeDirs)
                found.push_back(entry.string());
            // A link to a folder is listed, not entered.
            if (link)
                continue;
            if (open.size() > m_maxDepth)
                throw fs::filesystem_error("folders nested too deep below the folder", dir,
                                           std::make_error_code(std::errc::value_too_large));
            std::error_code oec;
            fs::directory_iterator below(entry, oec);
            // An unreadable subfolder is listed but not entered.
            if (!oec)
                open.push_back(std::move(below));
        } else if (!dirsOnly) {
            found.push_back(entry.string());
        }
    }
    return found;
}
