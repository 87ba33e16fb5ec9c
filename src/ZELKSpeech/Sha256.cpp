/*
 * Computes a SHA-256 digest piece by piece through one OpenSSL digest context, turning each
 * failing OpenSSL call into a std::runtime_error.
 */
#include "Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zelk {

struct Sha256::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    // EVP_MD_CTX_new gives null when it fails. If this throws, the already built m_context still
    // frees its context.
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t length)
{
    if (length > 0 && EVP_DigestUpdate(m_context->context, data, length) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

QString Sha256::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->context, digest, &length) != 1)
        throw std::runtime_error("SHA-256 final failed");
    static constexpr char kHex[] = "0123456789abcdef";
    QString text;
    text.reserve(int(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3f gives "3", then "f".
        text.append(QLatin1Char(kHex[digest[i] >> 4]));
        text.append(QLatin1Char(kHex[digest[i] & 0x0f]));
    }
    return text;
}

} // namespace zelk
