// A request as the main PC receives it, under a known connection key: the
// input is opened as an envelope, and also sealed as a plaintext and opened
// again, so that every JSON text reaches the reader and every tree reaches
// unpack() and the typed reading of the records. Failures must be the
// readers' own refusals, never a crash.

#include "app/core/errors.h"
#include "app/net/sealed.h"
#include "app/net/wire.h"
#include "app/net/wire_types.h"

#include <cstddef>
#include <cstdint>

namespace net = app::net;

namespace {

const QString kKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");

void read_tree(const app::Json& tree) {
    try {
        const net::Value value = net::unpack(tree);
        // What a store call's arguments would give the typed operations.
        if (value.is<net::Record>()) {
            const std::string& cls = value.as<net::Record>().cls;
            if (cls == "Order") (void)net::from_value<app::Order>(value);
            if (cls == "User") (void)net::from_value<app::User>(value);
        }
        (void)net::pack(value);
    } catch (const app::ValueError&) {
    } catch (const app::TypeError&) {
    } catch (const net::LookupError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        read_tree(net::open_sealed(kKey, input));
    } catch (const net::EnvelopeError&) {
    }
    // The same bytes as the plaintext of an envelope that verifies.
    const app::crypto::SecretBytes key = net::_aes(kKey);
    const QByteArray nonce(app::crypto::kNonceLen, '\x01');
    QByteArray blob = nonce;
    blob += app::crypto::gcm_encrypt(key.data(), nonce, QByteArray("Varkel"),
                                     QByteArray(input.data(), qsizetype(input.size())));
    try {
        read_tree(net::open_sealed(kKey, blob));
    } catch (const net::EnvelopeError&) {
    }
    return 0;
}
