/*
 * Builds and tears down the envelopes' payload side. Each request and reply creates its output
 * stream and archive when constructed. The broker later gives an envelope an input archive over
 * received text through PayloadAccess, which can also replace written output or move it between
 * envelopes. Teardown releases each archive before the stream it uses.
 */
#include "CommandData.h"

#include "WideStream.h"

namespace HVO {

BasicCommandData::BasicCommandData(int commandId, int destinationId, bool flag)
    : commandId(commandId), destinationId(destinationId), commandFlag(flag)
{
}

SerializedData::~SerializedData()
{
    releasePayload();
}

void SerializedData::createOutput()
{
    outStream = newWideStream(std::ios::in | std::ios::out | std::ios::binary);
    try {
        // The archive writes its header at construction; if that throws, the envelope keeps a
        // stream but no archive.
        outArchive = std::make_unique<boost::archive::text_woarchive>(*outStream);
    } catch (...) {
        // No archive: setCustomData then writes nothing.
        outArchive.reset();
    }
}

void SerializedData::releasePayload()
{
    outArchive.reset();
    inArchive.reset();
    outStream.reset();
    inStream.reset();
    // Cleared after inStream is gone, since that stream reads these characters in place.
    inText = std::wstring();
}

CommandData::CommandData(int commandId, int destinationId, bool flag)
    : BasicCommandData(commandId, destinationId, flag)
{
    createOutput();
}

CommandData::~CommandData()
{
    releasePayload();
}

CommandResult::CommandResult()
{
    createOutput();
}

CommandResult::~CommandResult()
{
    releasePayload();
}

std::wstring PayloadAccess::outputText(const SerializedData& d)
{
    return d.outStream ? d.outStream->str() : std::wstring();
}

std::wstring PayloadAccess::inputText(const SerializedData& d)
{
    return d.inStream ? d.inText : std::wstring();
}

void PayloadAccess::setOutputText(SerializedData& d, const std::wstring& text)
{
    if (!d.outStream)
        return;
    d.outStream->str(text);
    // str() leaves the put position at the start; moving it to the end makes later archive writes
    // append after `text`.
    d.outStream->seekp(0, std::ios::end);
    d.hasData = true;
}

void PayloadAccess::swapOutput(SerializedData& a, SerializedData& b)
{
    // Each archive goes with the stream it writes to.
    std::swap(a.outStream, b.outStream);
    std::swap(a.outArchive, b.outArchive);
    std::swap(a.hasData, b.hasData);
}

void PayloadAccess::setInput(SerializedData& d, std::wstring text)
{
    // Both are dropped before inText changes, since they read its old characters.
    d.inArchive.reset();
    d.inStream.reset();
    d.inText = std::move(text);
    // The stream views inText's buffer without copying, so inText must stay unchanged while
    // inStream lives.
    d.inStream = std::make_unique<bounded::view_istream<wchar_t>>(d.inText.data(), d.inText.size());
    d.inStream->imbue(byteWiseLocale());
    d.inArchive = std::make_unique<bounded_wiarchive>(*d.inStream);
}

} // namespace HVO
