// The strict Base64 reader, in both alphabets: any text either is refused or
// gives bytes whose encoding is exactly that text again.

#include "app/core/crypto.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace crypto = app::crypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool url_safe : {false, true}) {
        const auto bytes = crypto::base64_decode_strict(text, url_safe);
        if (bytes && crypto::base64_encode(*bytes, url_safe) != QByteArray(text.data(), qsizetype(text.size())))
            std::abort();
    }
    return 0;
}
