/*
 * Traces a swallowed failure in one format for every service by rethrowing the exception being
 * handled and catching each known kind in turn.
 */
#include "ServiceTrace.h"

#include <exception>

#include <boost/archive/archive_exception.hpp>

#include "AppProtError.h"
#include "HVOCommBroker.h"
#include "Trace.h"

namespace AppProtection {

void traceCaughtException(const int& levelVar, const char* where) noexcept
{
    try {
        // Rethrows the exception in flight; with none in flight, the language calls
        // std::terminate.
        throw;
    } catch (const boost::archive::archive_exception& e) {
        WARD_TRACE(levelVar, 0, L"%s - Archive exception: %s\n", where, e.what());
    } catch (const HVO::HVOException& e) {
        WARD_TRACE(levelVar, 0, L"%s - HVOException: %s\n", where, e.what());
    } catch (const AppProtException& e) {
        WARD_TRACE(levelVar, 0, L"%s - Exception: %s\n", where, e.getExceptionMsg().c_str());
    } catch (const std::exception& e) {
        WARD_TRACE(levelVar, 0, L"%s - Exception: %s\n", where, e.what());
    } catch (...) {
        WARD_TRACE(levelVar, 0, L"%s - Unknown exception\n", where);
    }
}

} // namespace AppProtection
