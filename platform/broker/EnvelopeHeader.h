// An envelope's header as the frames carry it: the broker words 1, 2 and 3
// are the frame header's sequence, sender module and sender connection.
#pragma once

#include "CommandData.h"
#include "Frame.h"

namespace HVO {
namespace detail {

inline hvoframe::Header toFrame(const BasicCommandData& h)
{
    hvoframe::Header f;
    f.commandId = h.getCommandId();
    f.sequence = h.getBrokerWord1();
    f.senderModule = h.getBrokerWord2();
    f.destinationId = h.getDestinationId();
    f.flag = h.getCommandFlag();
    f.senderConnection = h.getBrokerWord3();
    return f;
}

inline void fromFrame(BasicCommandData& to, const hvoframe::Header& f)
{
    PayloadAccess::setHeader(to, f.commandId, f.sequence, f.senderModule, f.destinationId, f.flag,
                             f.senderConnection);
}

} // namespace detail
} // namespace HVO
