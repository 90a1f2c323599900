/*
 * Computes a file's SHA-256 with OpenSSL's EVP digest, reading 1 MiB blocks, and returns it as 64
 * lowercase hex digits; a file that cannot be opened throws std::runtime_error.
 */
#include "korvel/runtime/sha256.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace korvel::runtime {

std::string sha256_of_file(const std::filesystem::path& file) {
    constexpr std::size_t block_size = 1 << 20;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::string block(block_size, '\0');
    // The last read may be short or empty; gcount gives the bytes actually read, so only those are
    // hashed.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high nibble first: 0x3c becomes "3c".
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace korvel::runtime
