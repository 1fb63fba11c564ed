// The placeholder table: the texts that board and system firmware ship with in place of a model,
// a serial number or a UUID, as vendors' SMBIOS templates leave them.
#include "machine/linux/placeholders.h"

#include <cctype>
#include <string>

#include "machine/linux/text.h"

namespace kvx::platform {

namespace {

// Compared without case; "O.E.M." and "OEM" are both written out, as firmware writes both.
constexpr std::string_view kPlaceholders[] = {
    "To be filled by O.E.M.",
    "To be filled by OEM",
    "Default string",
    "Default",
    "System Serial Number",
    "System Product Name",
    "System manufacturer",
    "System Name",
    "System Version",
    "Base Board Serial Number",
    "Base Board Product Name",
    "Chassis Serial Number",
    "Not Specified",
    "Not Applicable",
    "Not Available",
    "None",
    "N/A",
    "NA",
    "OEM",
    "O.E.M.",
    "Unknown",
    "Invalid",
    "Empty",
    "0123456789",
    "123456789",
    "1234567890",
    "Type1ProductConfigId",
    "Type1Family",
    "Type2 - Board Serial Number",
    "Type2 - Board Product Name",
};

bool sameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// One character over and over, case aside.
bool oneCharacter(std::string_view text) {
  for (char c : text)
    if (std::tolower(static_cast<unsigned char>(c)) != std::tolower(static_cast<unsigned char>(text[0]))) return false;
  return true;
}

}  // namespace

bool placeholderText(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || oneCharacter(text)) return true;
  for (std::string_view p : kPlaceholders)
    if (sameWithoutCase(text, p)) return true;
  return false;
}

bool placeholderUuid(std::string_view uuid) {
  uuid = trimmed(uuid);
  std::string digits;
  for (char c : uuid)
    if (c != '-') digits.push_back(c);
  if (digits.empty() || oneCharacter(digits)) return true;
  // The default of boards whose firmware numbers the bytes in place of a UUID, in both byte orders
  // that kernels have printed it in.
  for (std::string_view p : {"03000200-0400-0500-0006-000700080009", "00020003-0004-0005-0006-000700080009"})
    if (sameWithoutCase(uuid, p)) return true;
  return placeholderText(uuid);
}

}  // namespace kvx::platform
