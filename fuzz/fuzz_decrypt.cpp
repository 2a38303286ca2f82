// The reader of encrypted backup copies: the magic, the key header, the body
// nonce and the sealed body of any bytes, opened with a fixed password key and
// a fixed backup key. Failures must be the reader's own refusals, never a crash.

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/users/security.h"

#include <cstddef>
#include <cstdint>

namespace sec = app::security;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The password key of "fuzz" with the salt "ssss…": derived once, it opens
    // the headers of the seed copies whatever salt the input carries.
    static const app::crypto::SecretBytes kek = sec::_kek(QStringLiteral("fuzz"), QByteArray(16, 's'));
    static const QByteArray key(32, 'k');
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const sec::CopyParts parts = sec::_read_copy(file);
        try {
            const app::crypto::SecretBytes unwrapped = sec::_unwrap_with_kek(parts.header, kek);
            sec::_open_body(parts, unwrapped.bytes());
        } catch (const app::crypto::AuthError&) {
        }
        try {
            sec::_open_body(parts, key);
        } catch (const app::crypto::AuthError&) {
        }
    } catch (const app::ValueError&) {
    }
    return 0;
}
