#pragma once
// Configuration and target files are 8-bit Windows-1252 text on disk; the
// program works in UTF-8. These convert text values at the file boundary.
#include <cstdint>
#include <string>

std::string Cp1252ToUtf8(const std::string& bytes);
// Characters that Windows-1252 cannot hold become '?'. Invalid UTF-8 bytes
// are taken as Windows-1252 already, so nothing is silently dropped.
std::string Utf8ToCp1252(const std::string& utf8);
// The byte of one character in Windows-1252, -1 when the code page has
// none ("€" is 0x80; the C1 controls keep their value).
int Cp1252ByteOf(uint32_t codePoint);
