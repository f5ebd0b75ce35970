#include "FWRuleFileText.h"
#include "ChunkSink.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>

namespace FirewallSDK {

namespace {

using Archive = boost::archive::text_oarchive;
using Entry = RuleTable::value_type;

/// Classes the archive describes with the first record holding an object
/// of them; every other class is described by the first record.
enum : unsigned {
    HAS_PROTOCOL = 1,
    HAS_ADDRESS = 2,
    HAS_PORT = 4,
    HAS_INTERFACE = 8,
    EVERY_CLASS = 15
};

unsigned classesOf(const FWExtDetailedData& r)
{
    unsigned c = 0;
    if (!r.getProtocolByRef().empty())
        c |= HAS_PROTOCOL;
    if (!r.getSrcIpByRef().empty() || !r.getDestIpByRef().empty())
        c |= HAS_ADDRESS;
    if (!r.getSrcPortByRef().empty() || !r.getDestPortByRef().empty())
        c |= HAS_PORT;
    if (!r.getInterfaceByRef().empty())
        c |= HAS_INTERFACE;
    return c;
}

/// A record holding one object of each class in `classes`: written first,
/// it leaves the archive having described them and the record's own.
Entry primer(unsigned classes)
{
    FWExtDetailedData r;
    if (classes & HAS_PROTOCOL)
        r.setProtocol(FWDetailedData::FIELD_PLAIN, "ip");
    if (classes & HAS_ADDRESS)
        r.setSrcIp(FWDetailedData::FIELD_PLAIN, "any");
    if (classes & HAS_PORT)
        r.setSrcPort(FWDetailedData::FIELD_PLAIN, "1");
    if (classes & HAS_INTERFACE)
        r.setInterface("via", "lo0");
    return Entry(1, r);
}

/// An output buffer that appends to a string, which may be changed between
/// writes (after a flush).
class Sink : public ChunkSink {
public:
    explicit Sink(std::string* out) : m_out(out) {}
    void target(std::string* out)
    {
        drain();
        m_out = out;
    }

private:
    void take(const char* data, size_t n) override { m_out->append(data, n); }

    std::string* m_out;
};

/// Records written after a primer of `described`: each appended to the
/// string given with it.
class RecordWriter {
public:
    explicit RecordWriter(unsigned described)
        : m_sink(&m_scratch), m_os(&m_sink), m_archive(m_os, boost::archive::no_header)
    {
        const Entry p = primer(described);
        m_archive << p;
    }
    ~RecordWriter()
    {
        // Whatever the archive adds at its end is not a record's.
        m_os.flush();
        m_sink.target(&m_scratch);
    }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void write(const Entry& e, std::string& out)
    {
        m_os.flush();
        m_sink.target(&out);
        m_archive << e;
        m_os.flush();
        m_sink.target(&m_scratch);
    }

private:
    std::string m_scratch;
    Sink m_sink;
    std::ostream m_os;
    Archive m_archive;
};

[[noreturn]] void unexpected(const char* what)
{
    throw std::logic_error(std::string("rule file text: ") + what);
}

} // namespace

std::string archiveRuleFileText(const RuleTable& table)
{
    std::string text;
    Sink sink(&text);
    std::ostream os(&sink);
    {
        Archive archive(os, 0);
        archive << table;
    } // the archive ends its text when it goes
    os.flush();
    return text;
}

void buildRuleFileText(const RuleTable& table, std::string& text, RuleFileLayout& layout)
{
    // An empty map reads HEAD " 0 0" TAIL (count, element version); a map of
    // the first record alone HEAD " 1 0" FIRST TAIL.
    const std::string empty = archiveRuleFileText(RuleTable());
    const size_t headSize = empty.rfind(" 0 0");
    if (headSize == std::string::npos)
        unexpected("no count in an empty table's text");
    const std::string tail = empty.substr(headSize + 4);
    std::string first;
    if (!table.empty()) {
        const std::string one = archiveRuleFileText(RuleTable(table.begin(), std::next(table.begin())));
        if (one.size() < empty.size() || one.compare(0, headSize, empty, 0, headSize) != 0 ||
            one.compare(headSize, 4, " 1 0") != 0 || one.compare(one.size() - tail.size(), tail.size(), tail) != 0)
            unexpected("a one-record table's text is not laid out as an empty one's");
        first = one.substr(headSize + 4, one.size() - headSize - 4 - tail.size());
    }

    text.assign(empty, 0, headSize);
    const std::string count = std::to_string(table.size());
    text += ' ';
    layout.countAt = text.size();
    layout.countSize = count.size();
    text += count;
    text += " 0";
    layout.numbers.clear();
    layout.starts.clear();
    layout.numbers.reserve(table.size());
    layout.starts.reserve(table.size());

    unsigned described = 0;
    RecordWriter steady(EVERY_CLASS);
    for (const Entry& e : table) {
        layout.numbers.push_back(e.first);
        layout.starts.push_back(text.size());
        const unsigned classes = classesOf(e.second);
        if (layout.numbers.size() == 1) {
            text += first;
        } else if ((classes & ~described) == 0) {
            steady.write(e, text);
        } else {
            RecordWriter(described).write(e, text);
        }
        described |= classes;
    }
    layout.tailAt = text.size();
    text += tail;
}

bool spliceRuleFileText(const RuleTable& table, uint16_t number, std::string& text, RuleFileLayout& layout)
{
    auto added = table.find(number);
    if (added == table.end() || layout.numbers.size() + 1 != table.size() || layout.numbers.empty())
        return false;
    auto at = std::lower_bound(layout.numbers.begin(), layout.numbers.end(), number);
    if (at != layout.numbers.end() && *at == number)
        return false;
    const size_t place = static_cast<size_t>(at - layout.numbers.begin());
    if (place == 0)
        return false; // the first record describes the classes
    // The records before it are looked at only until they describe its
    // classes: in a table of any size a few do.
    const unsigned needed = classesOf(added->second);
    unsigned described = 0;
    for (auto it = table.begin(); it != added && (needed & ~described) != 0; ++it)
        described |= classesOf(it->second);
    if ((needed & ~described) != 0)
        return false; // it would describe a class a later record describes now

    std::string record;
    RecordWriter(EVERY_CLASS).write(*added, record);
    const std::string count = std::to_string(table.size());
    const size_t offset = place < layout.starts.size() ? layout.starts[place] : layout.tailAt;
    text.insert(offset, record);
    text.replace(layout.countAt, layout.countSize, count);

    const size_t grown = record.size();
    const long shift = static_cast<long>(count.size()) - static_cast<long>(layout.countSize);
    layout.countSize = count.size();
    layout.numbers.insert(at, number);
    layout.starts.insert(layout.starts.begin() + static_cast<long>(place), offset);
    for (size_t i = 0; i < layout.starts.size(); ++i) {
        if (i > place)
            layout.starts[i] += grown;
        layout.starts[i] = static_cast<size_t>(static_cast<long>(layout.starts[i]) + shift);
    }
    layout.tailAt = static_cast<size_t>(static_cast<long>(layout.tailAt + grown) + shift);
    return true;
}

bool unspliceRuleFileText(const RuleTable& table, uint16_t number, const FWExtDetailedData& removed,
                          std::string& text, RuleFileLayout& layout)
{
    auto at = std::lower_bound(layout.numbers.begin(), layout.numbers.end(), number);
    if (at == layout.numbers.end() || *at != number || layout.starts.size() != layout.numbers.size())
        return false;
    const size_t place = static_cast<size_t>(at - layout.numbers.begin());
    if (place == 0)
        return false; // the first record describes the classes
    const unsigned needed = classesOf(removed);
    unsigned described = 0;
    for (auto it = table.begin(); it != table.end() && it->first < number && (needed & ~described) != 0; ++it)
        described |= classesOf(it->second);
    if ((needed & ~described) != 0)
        return false; // a later record may need the class it describes

    const size_t from = layout.starts[place];
    const size_t to = place + 1 < layout.starts.size() ? layout.starts[place + 1] : layout.tailAt;
    if (from > to || to > text.size() || layout.countAt + layout.countSize > from)
        return false;
    const std::string count = std::to_string(layout.numbers.size() - 1);
    text.erase(from, to - from);
    text.replace(layout.countAt, layout.countSize, count);

    const size_t shrunk = to - from;
    const long shift = static_cast<long>(count.size()) - static_cast<long>(layout.countSize);
    layout.countSize = count.size();
    layout.numbers.erase(at);
    layout.starts.erase(layout.starts.begin() + static_cast<long>(place));
    for (size_t i = 0; i < layout.starts.size(); ++i) {
        if (i >= place)
            layout.starts[i] -= shrunk;
        layout.starts[i] = static_cast<size_t>(static_cast<long>(layout.starts[i]) + shift);
    }
    layout.tailAt = static_cast<size_t>(static_cast<long>(layout.tailAt - shrunk) + shift);
    return true;
}

bool recordWiseTextHolds()
{
    static const bool holds = [] {
        try {
            // Every class first described by a record after the first, and
            // by the first.
            RuleTable table;
            for (unsigned classes = 0; classes <= EVERY_CLASS; ++classes) {
                Entry e = primer(classes);
                e.second.setRuleNo(static_cast<int32_t>(5001 + classes));
                table.emplace(static_cast<uint16_t>(5001 + classes), e.second);
            }
            table.emplace(static_cast<uint16_t>(5000), primer(EVERY_CLASS).second);
            table.at(5000).setRuleNo(5000);
            std::string text;
            RuleFileLayout layout;
            buildRuleFileText(table, text, layout);
            if (text != archiveRuleFileText(table))
                return false;
            // The last record out and back in.
            const uint16_t last = static_cast<uint16_t>(5001 + EVERY_CLASS);
            const FWExtDetailedData removed = table.at(last);
            RuleTable less = table;
            less.erase(last);
            if (!unspliceRuleFileText(less, last, removed, text, layout) || text != archiveRuleFileText(less))
                return false;
            return spliceRuleFileText(table, last, text, layout) && text == archiveRuleFileText(table);
        } catch (...) {
            return false;
        }
    }();
    return holds;
}

} // namespace FirewallSDK
