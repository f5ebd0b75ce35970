// A host processor of the test's choosing for the Mach-O library's host
// query, installed for the fake's lifetime.
#pragma once

#include <cstdint>

#include "libstuff/arch.h"

class FixedHost : public macho::HostQuery {
public:
    FixedHost(bool known, int32_t cputype = 0, int32_t cpusubtype = 0)
        : known(known), cputype(cputype), cpusubtype(cpusubtype), m_replaced(macho::setHostQuery(this))
    {
    }
    ~FixedHost() override { macho::setHostQuery(m_replaced); }
    FixedHost(const FixedHost&) = delete;
    FixedHost& operator=(const FixedHost&) = delete;

    bool query(int32_t& type, int32_t& subtype) override
    {
        type = cputype;
        subtype = cpusubtype;
        return known;
    }

    bool known;
    int32_t cputype;
    int32_t cpusubtype;

private:
    macho::HostQuery* const m_replaced;
};
