#pragma once
// Names for recorded calls, for the error log: the function, and the source
// file and line where the build carries them.

#include <QString>
#include <QStringList>

namespace app::telm {

// One line per return address of `frames` (innermost first, as recorded), in
// the same order: "function (file:line)", "function" without line
// information, or "module+0xoffset" for a call nothing names.
QStringList name_calls(void* const* frames, int depth);

// The calls active now, innermost first, as name_calls gives them, without
// this function's own.
QStringList name_active_calls();

}  // namespace app::telm
