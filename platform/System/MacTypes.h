// The types and result codes that the platform's services share, at the bottom of them all:
// the sized integers, the Mac OS error and selector types, the Mach port and result types, and
// every result code the stand-in returns, by name.
#pragma once

#include <cstdint>

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int16_t SInt16;
typedef uint16_t UInt16;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;

// Mac OS: a call's result code, and four-character codes.
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 OSType;
typedef UInt32 FourCharCode;

enum : OSErr {
  noErr = 0,
  fnfErr = -43,                     // file (here: folder) not found
  gestaltUndefSelectorErr = -5551,  // Gestalt does not know the selector
};

// Mach: ports and the kernel's result codes; the I/O Kit's codes are of the same type.
typedef int kern_return_t;
typedef UInt32 mach_port_t;

enum : mach_port_t { MACH_PORT_NULL = 0 };

enum : kern_return_t {
  KERN_SUCCESS = 0,
  KERN_INVALID_ARGUMENT = 4,
  KERN_FAILURE = 5,
  kIOReturnError = static_cast<kern_return_t>(0xE00002BC),        // general error
  kIOReturnNoMemory = static_cast<kern_return_t>(0xE00002BD),     // memory allocation failed
  kIOReturnNoDevice = static_cast<kern_return_t>(0xE00002C0),     // no such device
  kIOReturnBadArgument = static_cast<kern_return_t>(0xE00002C2),  // invalid argument
  kIOReturnNotFound = static_cast<kern_return_t>(0xE00002F0),     // data was not found
};
