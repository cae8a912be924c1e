#pragma once
// Configuration and target files are 8-bit Windows-1252 text on disk; the
// program works in UTF-8. These convert text values at the file boundary.
#include <string>

std::string Cp1252ToUtf8(const std::string& bytes);
// Characters that Windows-1252 cannot hold become '?'. Invalid UTF-8 bytes
// are taken as Windows-1252 already, so nothing is silently dropped.
std::string Utf8ToCp1252(const std::string& utf8);
