// The hub's endpoint as a peer reaches it: any path, any body, from a LAN or
// an outside address. The first byte chooses what the rest is: a raw body, a
// JSON text sealed under the hub's key (stamped now, so it passes the clock),
// or a path line followed by a raw body. Every answer must be a status of the
// table, never a crash.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/net/hub.h"
#include "app/net/sealed.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const QString kKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");
const QString kPeers[] = {QStringLiteral("127.0.0.1"), QStringLiteral("203.0.113.9"), QStringLiteral("::1"),
                          QStringLiteral("not an address")};

std::shared_ptr<app::net::Hub>& hub() {
    static QTemporaryDir dir;
    static std::shared_ptr<app::net::Hub> instance = [] {
        // The per-user protection key goes into the temporary folder, not the user's own.
        ::setenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8().constData(), 1);
        return app::net::Hub::open(dir.filePath(QStringLiteral("data.db")), kKey);
    }();
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& h = hub();
    static long long serial = 0;
    const std::uint8_t mode = data[0];
    const QString& peer = kPeers[(mode >> 4) % 4];
    QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QString path = QStringLiteral("/rpc");
    QByteArray body = rest;
    switch (mode % 3) {
        case 0:
            break;
        case 1: {
            app::Json request;
            try {
                request = app::loads(std::string_view(rest.constData(), static_cast<std::size_t>(rest.size())));
            } catch (const std::exception&) {
                return 0;
            }
            if (request.is_object()) {
                if (!(mode & 8)) request["ts"] = app::clock().epoch_seconds();
                if (!(mode & 4)) request["id"] = "fuzz-" + std::to_string(++serial);
            }
            body = app::net::seal(kKey, request);
            break;
        }
        default: {
            const qsizetype line = rest.indexOf('\n');
            path = QString::fromUtf8(rest.left(line < 0 ? rest.size() : line));
            body = line < 0 ? QByteArray() : rest.mid(line + 1);
        }
    }
    const long long announced = (mode & 2) ? body.size() + 7 : body.size();
    const int status = h->serve_post(path, announced, body, peer).status;
    if (status != 200 && status != 400 && status != 403 && status != 429) std::abort();
    // Keep every address unblocked, so later inputs reach the rules behind the block
    // (one thread: no request runs beside this).
    h->failures.clear();
    return 0;
}
