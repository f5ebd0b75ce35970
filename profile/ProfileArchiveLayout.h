// What the profile archive's writer and reader share: the header, the
// block size and the refusal. Private to librulebook.
#pragma once

#include <cstddef>

#include <boost/archive/archive_exception.hpp>

namespace AppProtection {
namespace ProfileLayout {

inline constexpr char kSignature[] = "serialization::archive";
inline constexpr unsigned kLibraryVersion = 3;
/// Large enough that a write or read costs little per byte, small enough to
/// stay in the cache from the read that fills it to the last character
/// parsed (or from the first character encoded to the write): the file is
/// never held whole.
inline constexpr size_t kBlockSize = size_t(1) << 18;

[[noreturn]] inline void
refuse(boost::archive::archive_exception::exception_code code = boost::archive::archive_exception::input_stream_error)
{
    throw boost::archive::archive_exception(code);
}

} // namespace ProfileLayout
} // namespace AppProtection
