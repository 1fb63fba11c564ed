// The texts that firmware leaves where a vendor never filled its identity in: such a text names
// no machine (thousands of boards share it), so it is no value.
#pragma once

#include <string_view>

namespace kvx::platform {

// Whether a DMI or device-tree text is a vendor's placeholder: one of the table's texts (case
// and surrounding blanks aside), or one character over and over ("0000000000000000", "xxxxx").
bool placeholderText(std::string_view text);

// Whether a UUID names no machine: all zeros, all F, one digit over and over, or a UUID that
// board firmware hands out by default (03000200-0400-0500-0006-000700080009).
bool placeholderUuid(std::string_view uuid);

}  // namespace kvx::platform
