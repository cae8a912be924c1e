#pragma once
// SHA-256 (FIPS 180-4), for the record a production line keeps of the
// firmware it programmed. Small and without a library, so that the Windows
// build needs nothing more.
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t n);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const uint8_t* p);

    uint32_t h_[8];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t bytes_ = 0;
};

std::string Sha256Hex(const std::string& bytes);
