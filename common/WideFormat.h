// printf-style formatting into wide texts, shared by the trace file and the
// broker's log records. Narrow texts are taken as UTF-8 whatever the locale;
// each caller says what a byte that is not valid UTF-8 becomes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace wardformat {

/// What an invalid byte b (0x80 to 0xFF) becomes.
enum class InvalidByte {
    HexEscape,       ///< the four characters "\xNN" (the trace file)
    SurrogateEscape, ///< the character U+DC00+b, as python's surrogateescape (the broker's log)
};

/// What a control character inside an argument ("%s", "%ls", "%c", "%lc")
/// becomes; the format's own characters are kept.
enum class Controls {
    Keep,   ///< as it is (the broker's log escapes its JSON itself)
    Escape, ///< C0 and DEL as "\xNN", C1 as "\u00NN" (the trace file: one line per call)
};

/// UTF-8 bytes to characters, strictly (see Utf8.h).
std::wstring decode(const char* bytes, size_t n, InvalidByte invalid);

/// "%s" takes a narrow text as UTF-8, "%ls" a wide text, "%c" a byte, "%lc"
/// a wide character; widths and precisions count characters; numeric
/// directives go one at a time through snprintf. "%n" writes nothing; an
/// unknown directive is kept as written.
std::wstring format(const wchar_t* fmt, va_list ap, InvalidByte invalid, Controls controls = Controls::Keep);

/// `text` with its control characters escaped as Controls::Escape says.
std::wstring escapeControls(const std::wstring& text);

} // namespace wardformat
