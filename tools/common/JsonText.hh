#pragma once
// Pieces of JSON text the tools write: strings escaped for any bytes, numbers that
// readers take back exactly.

#include <string>

namespace SorvekTools {

/// Appends `s` as a JSON string; bytes outside printable ASCII become \u escapes of
/// their value (a text of a peer is not known to be UTF-8).
void appendJsonString(std::string& out, const std::string& s);
/// `s` as a JSON string.
std::string jsonString(const std::string& s);
/// A floating-point value with the digits that give it back exactly, always with a
/// point or an exponent; null for NaN and the infinities, which JSON lacks.
std::string jsonNumber(double v);

} // namespace SorvekTools
