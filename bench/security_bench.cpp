// Secret hashes and encrypted copies beside OpenSSL doing the same work bare:
// a hash or a check against one PBKDF2 call of the same count, and a copy's
// encryption or restore of a 50 MB database against reading the file, one
// AES-256-GCM pass over its bytes and writing the result.

#include "app/core/crypto.h"
#include "app/users/security.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace app::bench {

namespace {

// Times the program's secret hashing and file encryption in pairs, a `_store` function calling the
// security module and a `_bare` one doing comparable work by hand. The encryption and restore
// cases share one CopyFiles fixture, built on the first call of get() and reused by the later
// ones. Encryption rewrites the copy that the restores read, with the same key and header, so
// these cases can run in any order. After its timed loop each of them runs once more to measure
// memory. Nothing is timed until register_security_benchmarks() has handed the cases to the
// benchmark library.
constexpr int kDatabaseBytes = 50 * 1024 * 1024;
const QString kPassword = QStringLiteral("пароль владельца");

// Members initialize in declaration order, and that order matters: `dir` must exist before the
// paths built from it, and `key` before the header that wraps it.
struct CopyFiles {
    QTemporaryDir dir;
    QString plain = dir.filePath("data.db");
    QString copy = dir.filePath("copy.vrkl");
    QString restored = dir.filePath("restored.db");
    QString bare_out = dir.filePath("bare.out");
    QByteArray key = crypto::random_bytes(32);
    QByteArray header = security::wrap_key(key, kPassword);
    CopyFiles() {
        QByteArray bytes(kDatabaseBytes, '\0');
        // Marks the start of each 4096-byte page with its page number, cut to one byte: offset
        // 4096 gets 1, 8192 gets 2, and page 256 is back at 0.
        for (int i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i / 4096);
        QFile f(plain);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
        f.close();
        // Makes the encrypted copy up front, so a restore has its input even when no encryption
        // case ran before it.
        security::encrypt_file(plain, copy, key, header);
    }
    static CopyFiles& get() {
        static CopyFiles files;
        return files;
    }
};

// Peak resident memory since the last reset, and the reset itself (Linux).
long peak_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // A line such as "VmHWM:   51200 kB" loses its six-character label; stol then skips the blanks
    // and stops before the unit, giving 51200.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
void reset_peak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        // Writing 5 here makes Linux lower the process's peak resident size to its current one.
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The memory an operation holds beyond what was resident before, in file sizes.
template <class Fn>
double extra_memory_in_files(Fn fn) {
    // The reset comes first, so an earlier case's higher peak is not charged to `fn`.
    reset_peak();
    const long before = resident_kb();
    fn();
    // The kernel's figures are in units of 1024 bytes: 51200 more than before is 52428800 bytes,
    // or 1.0 file.
    return double(peak_kb() - before) * 1024.0 / kDatabaseBytes;
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) std::abort();
    return f.readAll();
}

// Write, sync and rename: how any careful program puts a file in place.
void write_synced(const QString& path, const QByteArray& bytes) {
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system and replaces the old file in one step.
    const QByteArray tmp = QFile::encodeName(path + ".part");
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A short write counts as a failure too. The sync precedes the rename, so the final name never
    // points at data not yet flushed.
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    if (::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) std::abort();
}

void hash_store(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(security::hash_secret(kPassword));
}

void hash_bare(benchmark::State& state) {
    const QByteArray password = kPassword.toUtf8();
    unsigned char out[32];
    for (auto _ : state) {
        // Drawn inside the loop, so each hash pays for its own salt; verify_bare draws one before
        // its loop, as a check reuses a stored salt.
        const QByteArray salt = crypto::random_bytes(16);
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                          security::ITERATIONS, EVP_sha256(), 32, out);
        benchmark::DoNotOptimize(out);
    }
}

void verify_store(benchmark::State& state) {
    // Hashed before the loop, so only the check is timed.
    const QString stored = security::hash_secret(kPassword);
    for (auto _ : state) benchmark::DoNotOptimize(security::verify_secret(kPassword, stored));
}

void verify_bare(benchmark::State& state) {
    const QByteArray password = kPassword.toUtf8();
    const QByteArray salt = crypto::random_bytes(16);
    unsigned char out[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                          security::ITERATIONS, EVP_sha256(), 32, out);
        benchmark::DoNotOptimize(out);
    }
}

void encrypt_store(benchmark::State& state) {
    CopyFiles& f = CopyFiles::get();
    for (auto _ : state) security::encrypt_file(f.plain, f.copy, f.key, f.header);
    // Runs after the timed loop has ended, so this extra encryption adds nothing to the reported
    // time.
    state.counters["memory_x_file"] =
        extra_memory_in_files([&] { security::encrypt_file(f.plain, f.copy, f.key, f.header); });
    state.SetBytesProcessed(state.iterations() * kDatabaseBytes);
}

void encrypt_bare(benchmark::State& state) {
    CopyFiles& f = CopyFiles::get();
    const QByteArray nonce = crypto::random_bytes(12);
    auto run = [&] {
        const QByteArray plain = read_all(f.plain);
        // The 92 filler bytes match the length of the header that decrypt_bare passes at this
        // step.
        write_synced(f.bare_out,
                     crypto::gcm_encrypt(reinterpret_cast<const unsigned char*>(f.key.constData()), nonce,
                                         QByteArray(92, 'a'), plain));
    };
    for (auto _ : state) run();
    state.counters["memory_x_file"] = extra_memory_in_files(run);
    state.SetBytesProcessed(state.iterations() * kDatabaseBytes);
}

// A restore costs one key derivation of the password besides the pass over the
// bytes; the bare side derives the same key, so both do equal work.
void decrypt_store(benchmark::State& state) {
    CopyFiles& f = CopyFiles::get();
    for (auto _ : state) security::decrypt_file(f.copy, kPassword, f.restored);
    state.counters["memory_x_file"] =
        extra_memory_in_files([&] { security::decrypt_file(f.copy, kPassword, f.restored); });
    state.SetBytesProcessed(state.iterations() * kDatabaseBytes);
}

void decrypt_bare(benchmark::State& state) {
    CopyFiles& f = CopyFiles::get();
    const QByteArray password = kPassword.toUtf8();
    auto run = [&] {
        const QByteArray file = read_all(f.copy);
        unsigned char kek[32];
        // The salt is the 16 bytes at offset 16 of the copy.
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(file.constData() + 16), 16, security::ITERATIONS,
                          EVP_sha256(), 32, kek);
        // Unwraps the file key: nonce at 32 to 43, then 48 bytes at 44, the 32-byte key plus GCM's
        // 16-byte tag. That ends at 92, where the header stops; the data's own nonce fills 92 to
        // 103 and its ciphertext starts at 104.
        const QByteArray key = crypto::gcm_decrypt(kek, file.mid(32, 12), file.left(16), file.mid(44, 48));
        QByteArray plain;
        crypto::gcm_decrypt(reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(file.constData() + 92), file.constData(), 92,
                            file.constData() + 104, std::size_t(file.size() - 104), plain);
        write_synced(f.bare_out, plain);
    };
    for (auto _ : state) run();
    state.counters["memory_x_file"] = extra_memory_in_files(run);
    state.SetBytesProcessed(state.iterations() * kDatabaseBytes);
}

}  // namespace

void register_security_benchmarks() {
    struct Case {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    // Real time is used so that waiting for the disk counts as well as processor work, here and in
    // the file cases below.
    for (const Case& c : {Case{"hash/store", &hash_store}, Case{"hash/bare", &hash_bare},
                          Case{"verify/store", &verify_store}, Case{"verify/bare", &verify_bare}})
        benchmark::RegisterBenchmark(c.name, c.fn)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
    for (const Case& c : {Case{"encrypt_50mb/store", &encrypt_store}, Case{"encrypt_50mb/bare", &encrypt_bare},
                          Case{"decrypt_50mb/store", &decrypt_store}, Case{"decrypt_50mb/bare", &decrypt_bare}})
        benchmark::RegisterBenchmark(c.name, c.fn)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
}

}  // namespace app::bench
