#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct evp_md_ctx_st; // the library's digest context

namespace obrix {

// A SHA-256 digest computed piece by piece, every step of the library
// checked: once a step fails, the digest is refused rather than one made of
// what the failed step left behind.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False once any step so far has failed (this one included).
    bool update(const void* data, std::size_t size);
    bool update(std::span<const std::uint8_t> data) { return update(data.data(), data.size()); }
    // The digest of everything given; none when a step failed or it was
    // already taken.
    std::optional<Digest> finish();
    bool ok() const { return m_ok; }

    // The digest of one piece of memory.
    static std::optional<Digest> of(std::span<const std::uint8_t> data);

private:
    evp_md_ctx_st* m_md = nullptr;
    bool m_ok = false;
};

} // namespace obrix
