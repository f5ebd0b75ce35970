// The firewall service's readers: its state file (ServiceState::load) and
// the records of its commands' payloads that only it and the pane read. The
// first input byte picks the reader; the rest is the file, or the payload's
// archive text decoded as UTF-8 (a byte that starts no valid sequence is the
// character of its value).
//
// Checked: no exception of an undocumented type escapes; a state file that
// loads without a problem saves again, and what it saves loads back to the
// same options and groups; a payload that was read writes a text that reads
// back and writes again to the same text.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "CommandData.h"
#include "FWServiceRecords.h"
#include "FileIO.h"
#include "FuzzCheck.h"
#include "ModuleIds.h"
#include "ServiceState.h"
#include "Utf8.h"

using HVO::PayloadAccess;

namespace {

template <class T> std::wstring textOf(T value)
{
    HVO::CommandData sent(1, FIREWALL_SERVICE_HVK_ID, false);
    sent.setCustomData(value);
    return PayloadAccess::outputText(sent);
}

template <class T> bool readInto(const std::wstring& text, T& value)
{
    HVO::CommandResult received;
    try {
        PayloadAccess::setInput(received, text);
        received.getCustomData(value);
        return true;
    } catch (const boost::archive::archive_exception&) {
        return false;
    }
}

template <class T> void payload(const std::wstring& text)
{
    T value{};
    if (!readInto(text, value))
        return;
    const std::wstring first = textOf(value);
    T back{};
    fuzzcheck::check(readInto(first, back), "a payload as written is refused");
    fuzzcheck::check(textOf(back) == first, "a payload read back writes another text");
}

const std::string& scratch()
{
    return fuzzcheck::scratchFolder("fuzz-fwservice");
}

void stateFile(const uint8_t* data, size_t size)
{
    const std::string path = scratch() + "/state";
    ::unlink((path + ".corrupt").c_str());
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        fuzzcheck::check(static_cast<bool>(file), "the input file was not written");
    }
    fwservice::ServiceState state(path);
    std::string problem;
    state.load(problem);
    if (!problem.empty())
        return;
    // What loaded can be saved: a state that could not be written back
    // would make every later change fail.
    fwservice::ServiceState again(scratch() + "/again");
    fuzzcheck::check(again.save(state.options(), state.groups()), "a state file that loads cannot be saved");
    fwservice::ServiceState reread(scratch() + "/again");
    reread.load(problem);
    fuzzcheck::check(problem.empty(), "a saved state file does not load: " + problem);
    fuzzcheck::check(textOf(reread.options()) == textOf(state.options()) &&
                         textOf(reread.groups()) == textOf(state.groups()),
                     "a saved state file loads to another state");
}

using PayloadReader = void (*)(const std::wstring&);
// Append only: seeds name these positions (from 1) in their first byte.
const PayloadReader kPayloads[] = {
    payload<FWService::FWOptionalData>,
    payload<FWService::TrustedList>,
    payload<FWService::CompleteFWData>,
};
constexpr size_t kReaders = 1 + sizeof kPayloads / sizeof kPayloads[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t reader = data[0] % kReaders;
    fuzzcheck::guard([&] {
        if (reader == 0) {
            stateFile(data + 1, size - 1);
            return;
        }
        const std::wstring text = wardutf8::decode(reinterpret_cast<const char*>(data + 1), size - 1,
                                                   [](std::wstring& out, unsigned char b) { out.push_back(b); });
        kPayloads[reader - 1](text);
    });
    return 0;
}

void fuzzcheck::writeSeeds(const std::string& dir)
{
    FWService::FWOptionalData options;
    options.isLogging(1);
    options.setBasicRuleOpt(FWService::BASIC_RULE_DENY_INBOUND);
    FWService::TrustedList groups;
    auto& office = groups.getTrustedList()[L"Caf\u00e9"];
    office.isGroupEnable(true);
    office.setMachineAddr("10.0.0.1");
    office.setMachineAddr("192.168.0.0/24");
    FWService::CompleteFWData complete;
    complete.getOptions() = options;
    complete.getRules().resize(1);

    fwservice::ServiceState state(scratch() + "/again");
    fuzzcheck::check(state.save(options, groups), "the seed state was not saved");
    std::string file;
    fuzzcheck::check(wardfile::readFile(scratch() + "/again", file, 1 << 20) == 0, "the seed state was not read");
    writeSeed(dir, "state", std::string(1, '\0') + file);

    auto utf8 = [](const std::wstring& text) { return wardutf8::encode(text, [](std::string&, uint32_t) {}); };
    writeSeed(dir, "options", std::string(1, '\1') + utf8(textOf(options)));
    writeSeed(dir, "groups", std::string(1, '\2') + utf8(textOf(groups)));
    writeSeed(dir, "complete", std::string(1, '\3') + utf8(textOf(complete)));
}
