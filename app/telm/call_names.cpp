/*
 * Turns return addresses into readable lines. name_active_calls() records the current stack and
 * hands it to name_calls(), which tries the function name first, then the module with an offset,
 * and last the bare address.
 */
#include "app/telm/call_names.h"

#include <boost/stacktrace/frame.hpp>

#include <dlfcn.h>
#include <execinfo.h>

#include <QFileInfo>

namespace app::telm {

QStringList name_calls(void* const* frames, int depth) {
    QStringList names;
    for (int i = 0; i < depth; ++i) {
        // A return address points behind its call, which may already be the
        // next source line; one byte back lies inside the call itself.
        const auto* call = static_cast<const char*>(frames[i]) - 1;
        const boost::stacktrace::frame frame(call);
        QString name = QString::fromStdString(frame.name());
        if (name.isEmpty()) {
            Dl_info module{};
            // The + 1 restores the recorded address: 0x7f10001234 in a module loaded at
            // 0x7f10000000 gives +0x1234.
            if (::dladdr(call, &module) && module.dli_fname)
                name = QFileInfo(QString::fromLocal8Bit(module.dli_fname)).fileName() +
                       QStringLiteral("+0x%1").arg(quintptr(call + 1) - quintptr(module.dli_fbase), 0, 16);
            else
                name = QStringLiteral("0x%1").arg(quintptr(call + 1), 0, 16);
        } else if (const std::size_t line = frame.source_line()) {
            name += QStringLiteral(" (%1:%2)").arg(QString::fromStdString(frame.source_file())).arg(line);
        }
        names << name;
    }
    return names;
}

QStringList name_active_calls() {
    void* calls[64];
    const int n = ::backtrace(calls, 64);
    // At most 64 entries are recorded, so a deeper stack loses its outermost calls.
    return n > 1 ? name_calls(calls + 1, n - 1) : QStringList();
}

}  // namespace app::telm
