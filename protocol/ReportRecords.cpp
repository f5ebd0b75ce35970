/*
 * Builds the report records. The two timed records stamp the current time when constructed and
 * render themselves as Boost wide text archives. The dashboard and about-box records merge given
 * maps into their own. ReporterData keeps its custom text as a zero-terminated UTF-8 copy and
 * converts it through wardutf8 in both directions.
 */
#include "ReportRecords.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Utf8.h"

namespace {

// Serialises any record with operator<< into a wide text archive, so both toWstring methods share
// it.
template <class Record> std::wstring archiveText(const Record& r)
{
    try {
        auto stream = HVO::newWideStream(std::ios::out);
        boost::archive::text_woarchive ar(*stream);
        ar << r;
        return stream->str();
    } catch (const std::exception&) {
        // Any std::exception while archiving becomes an empty result instead of propagating.
        return std::wstring();
    }
}

int32_t now32()
{
    // Seconds since the epoch, narrowed to 32 bits.
    return static_cast<int32_t>(std::time(nullptr));
}

} // namespace

ReportData::ReportData() : time(now32()) {}

std::wstring ReportData::toWstring() const
{
    return archiveText(*this);
}

DetailReportData::DetailReportData() : time(now32()) {}

std::wstring DetailReportData::toWstring() const
{
    return archiveText(*this);
}

void DashBoardData::setDashBoardDispalyData(const std::map<std::wstring, DashBoardDispalyContents>& m)
{
    // Merges rather than replaces: given keys overwrite their entries, and other keys stay.
    for (const auto& e : m)
        displayData[e.first] = e.second;
}

void AboutBoxData::setAboutBoxDisplayContents(const std::map<std::wstring, std::wstring>& m)
{
    for (const auto& e : m)
        displayContents[e.first] = e.second;
}

// Starts with a one-byte buffer holding only the terminator, so customText works before any text
// is set.
ReporterData::ReporterData() : customData(copyText(std::string())) {}

std::unique_ptr<char[]> ReporterData::copyText(const std::string& text)
{
    // The size plus one copies the terminator as well.
    std::unique_ptr<char[]> p(new char[text.size() + 1]);
    std::memcpy(p.get(), text.c_str(), text.size() + 1);
    return p;
}

void ReporterData::setCustomText(const std::wstring& text)
{
    // A zero character would cut the converted text short without an error.
    if (text.find(L'\0') != std::wstring::npos)
        throw std::runtime_error("ReporterData: alert text holds a zero character");
    const std::optional<std::string> utf8 = wardutf8::toUtf8(text);
    if (!utf8)
        throw std::runtime_error("ReporterData: alert text cannot be converted to UTF-8");
    // Assigned only after both checks pass, so a refused text leaves the previous one in place.
    customData = copyText(*utf8);
}

std::wstring ReporterData::customText() const
{
    std::optional<std::wstring> wide = wardutf8::toWide(customData.get());
    if (!wide)
        throw std::runtime_error("ReporterData: custom text is not valid UTF-8");
    return std::move(*wide);
}
