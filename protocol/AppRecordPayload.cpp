/*
 * Constructs decision reports. Both overloads pass the name and operation to the base report,
 * along with the address and protocol for network decisions. Each overload also copies the record
 * and the search result into the report.
 */
#include "AppRecordPayload.h"

namespace AppProtection {

AppProtReport::AppProtReport(const std::string& name, const BasicAppRecord& record, Operation operation,
                             ProfileDataController::SearchReturnValue searchReturnValue)
    : AppProtBasicReport(name, operation), basicAppRecord(record), searchReturnValue(searchReturnValue)
{
}

// The record is copied, so the report does not depend on the caller's record afterwards.
AppProtReport::AppProtReport(const std::string& name, const BasicAppRecord& record, Operation operation,
                             ProfileDataController::SearchReturnValue searchReturnValue, const sockaddr_in& addr,
                             NWProtocol protocol)
    : AppProtBasicReport(name, operation, addr, protocol), basicAppRecord(record), searchReturnValue(searchReturnValue)
{
}

} // namespace AppProtection
