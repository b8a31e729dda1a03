#include "core/i-digest.h"

#include <fcntl.h>
#include <nettle/base16.h>
#include <nettle/base64.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace corvel {

namespace {

// Large enough for any of the four hash contexts.
union HashContext {
    md5_ctx md5;
    sha1_ctx sha1;
    sha256_ctx sha256;
    sha512_ctx sha512;
};

const nettle_hash* hashFor(int code) {
    switch (code) {
    case DigestMD5:
        return &nettle_md5;
    case DigestSHA1:
        return &nettle_sha1;
    case DigestSHA256:
        return &nettle_sha256;
    case DigestSHA512:
        return &nettle_sha512;
    default:
        return nullptr;
    }
}

String hexDigest(const nettle_hash* hash, HashContext& ctx) {
    uint8_t raw[SHA512_DIGEST_SIZE];
    hash->digest(&ctx, hash->digest_size, raw);
    std::string hex(BASE16_ENCODE_LENGTH(hash->digest_size), '\0');
    base16_encode_update(hex.data(), hash->digest_size, raw);
    return String(std::move(hex));
}

// Feeds the whole content of `fd` to the hash. Answers false, with errno set,
// when a read fails.
bool hashDescriptor(int fd, const nettle_hash* hash, HashContext& ctx) {
    auto block = std::make_unique_for_overwrite<uint8_t[]>(digestBlockSize);
    for (;;) {
        ssize_t got = ::read(fd, block.get(), digestBlockSize);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        hash->update(&ctx, static_cast<size_t>(got), block.get());
    }
}

}  // namespace

int digestHexLength(int code) {
    const nettle_hash* hash = hashFor(code);
    return hash ? static_cast<int>(BASE16_ENCODE_LENGTH(hash->digest_size)) : 0;
}

String fileDigest(const String& path, int code) {
    const nettle_hash* hash = hashFor(code);
    if (!hash) return String();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("hash error");
        return String();
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    HashContext ctx;
    hash->init(&ctx);
    bool ok = hashDescriptor(fd, hash, ctx);
    if (!ok) std::perror("hash error");
    ::close(fd);
    return ok ? hexDigest(hash, ctx) : String();
}

String textDigest(const String& bytes, int code) {
    const nettle_hash* hash = hashFor(code);
    if (!hash) return String();
    HashContext ctx;
    hash->init(&ctx);
    hash->update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return hexDigest(hash, ctx);
}

String base64Decode(const String& text) {
    if (text.empty()) return String();
    // The output is sized from the input, so no input length can overrun it.
    std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    size_t produced = 0;
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    if (!base64_decode_update(&ctx, &produced, dst, text.size(), text.data())) return String();
    if (!base64_decode_final(&ctx)) return String();
    out.resize(produced);
    return String(std::move(out));
}

bool decodeText(const String& stored, String& plain) {
    plain.clear();
    String packed = base64Decode(stored);
    if (packed.empty()) return false;
    const auto* src = reinterpret_cast<const Bytef*>(packed.data());
    // Descriptions rarely shrink more than fourfold; grow by doubling when
    // they did, up to the fixed bound.
    size_t room = std::clamp<size_t>(packed.size() * 4, 4096, maxDecodedTextSize);
    for (;;) {
        // Release the smaller area before taking the next one: nothing in it
        // is kept, and the peak stays near the bound.
        plain.clear();
        plain.shrink_to_fit();
        plain.resize(room);
        uLongf length = room;
        int rc = ::uncompress(reinterpret_cast<Bytef*>(plain.data()), &length, src, packed.size());
        if (rc == Z_OK) {
            plain.resize(length);
            return true;
        }
        if (rc != Z_BUF_ERROR || room >= maxDecodedTextSize) break;
        room = std::min(room * 2, maxDecodedTextSize);
    }
    plain.clear();
    plain.shrink_to_fit();
    return false;
}

String descriptionText(const String& encoding, const String& stored) {
    if (encoding == "identity") return stored;
    String plain;
    return decodeText(stored, plain) ? plain : stored;
}

}  // namespace corvel
