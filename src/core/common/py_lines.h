#pragma once
// Lines as Python's str.splitlines() counts them (LF, CR, CR LF, VT, FF,
// FS, GS, RS, NEL, LS and PS end a line; a final break adds no empty line),
// counted and sliced by walking the text once, without building a list of
// lines. Pure functions; any thread.
#include <QString>
#include <cstdint>
#include <string_view>

namespace zelo::common {

bool is_py_line_break(char16_t c);

// The number of lines py_splitlines would give.
int64_t py_line_count(const QString& text);

// Lines [first, last) (0-based; clamped to the text) without their breaks,
// joined by "\n".
QString py_line_range(const QString& text, int64_t first, int64_t last);

// The same break rules over UTF-8 bytes: the length of the line break that
// starts at `data[i]` (1 to 3 bytes; a CR LF pair is 2), or 0 when none
// starts there. A CR at the very end of `size` whose LF may follow in the
// next block is reported as 1.
int utf8_py_break_length(const char* data, int64_t size, int64_t i);

}  // namespace zelo::common
