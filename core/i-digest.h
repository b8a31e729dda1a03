// File digests (MD5, SHA-1, SHA-256, SHA-512 as lower-case hexadecimal),
// Base64 decoding, and the decoding of compressed description texts.
#pragma once

#include <cstddef>

#include "core/i-string.h"

namespace corvel {

// Digest codes, shared with the settings and the package verification.
enum DigestCode {
    DigestMD5 = 0,
    DigestSHA1 = 1,
    DigestSHA256 = 4,
    DigestSHA512 = 6,
};

// Bytes read from a file per read call while hashing it.
constexpr std::size_t digestBlockSize = 1024 * 1024;

// The most bytes decodeText will produce; larger plain texts are refused, so
// that a small stored text cannot expand into an unbounded allocation.
constexpr std::size_t maxDecodedTextSize = 16 * 1024 * 1024;

// Length of the hexadecimal digest for `code` (32, 40, 64 or 128), or 0 for
// a code that names no digest.
int digestHexLength(int code);

// The digest of a file's content in lower-case hexadecimal, or an empty text
// on failure. A file that cannot be opened or read gives the line
// "hash error: <system error>" on standard error; an unknown code gives no
// message.
String fileDigest(const String& path, int code);

// The digest of bytes held in memory; same codes and result as fileDigest.
String textDigest(const String& bytes, int code);

// The bytes encoded by standard Base64 text, or an empty text when the input
// is empty or not valid Base64.
String base64Decode(const String& text);

// Undoes the storage encoding of a description text (zlib-compressed, then
// Base64-encoded). Answers false, leaving `plain` empty, when either layer
// fails or the plain text would exceed maxDecodedTextSize.
bool decodeText(const String& stored, String& plain);

// The text to show for a stored description: the stored text itself when its
// encoding is "identity" or it cannot be decoded, else its decoded form.
String descriptionText(const String& encoding, const String& stored);

}  // namespace corvel
