#pragma once
// Accounts for the hub's tests, without the slow password hashing.
#include "app/core/crypto.h"

#include <QByteArray>
#include <QString>

// A password hash of one iteration: the store reads the count from the text,
// so the tests need no slow hashing.
inline QString cheap_hash(const QString& password) {
    const QByteArray salt = QByteArrayLiteral("0123456789abcdef");
    const app::crypto::SecretBytes key = app::crypto::pbkdf2_sha256(password.toUtf8(), salt, 1);
    return QStringLiteral("pbkdf2$1$%1$%2").arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(key.bytes().toHex()));
}
