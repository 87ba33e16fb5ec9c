#pragma once

#include <QString>

#include <cstddef>
#include <memory>

namespace zelk {

// An incremental SHA-256 (OpenSSL's EVP). Bytes are added as they come; digest() ends it.
// One thread at a time.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t length);

    // The digest of everything added, as 64 lowercase hexadecimal characters. Adding after it
    // is not allowed.
    QString hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace zelk
