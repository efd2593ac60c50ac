/*
 * Feeds data to a library digest context, with m_ok as the gate: the constructor opens it, a
 * failed step closes it for good, and finish() closes it before taking the result, so later
 * updates and a second finish() are refused.
 */
#include "base/Sha256.h"

#include <openssl/evp.h>

namespace obrix {

Sha256::Sha256() : m_md(EVP_MD_CTX_new()) {
    m_ok = m_md && EVP_DigestInit_ex(m_md, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_md);
}

bool Sha256::update(const void* data, std::size_t size) {
    if (m_ok && size > 0)
        m_ok = EVP_DigestUpdate(m_md, data, size) == 1;
    return m_ok;
}

std::optional<Sha256::Digest> Sha256::finish() {
    if (!m_ok)
        return std::nullopt;
    m_ok = false; // a context is finished once
    Digest out{};
    unsigned len = 0;
    if (EVP_DigestFinal_ex(m_md, out.data(), &len) != 1 || len != out.size())
        return std::nullopt;
    return out;
}

std::optional<Sha256::Digest> Sha256::of(std::span<const std::uint8_t> data) {
    Sha256 sha;
    sha.update(data);
    return sha.finish();
}

} // namespace obrix
