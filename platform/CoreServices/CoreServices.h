// Core Services as the queries use it: Gestalt, the user and machine names, the processor
// calls of Multiprocessing Services and the folder manager.
#pragma once

#include "CoreFoundation/CoreFoundation.h"

// Four-character code: the big-endian reading of the characters ('sys1' is 0x73797331).
constexpr OSType FourCC(const char (&c)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(c[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(c[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(c[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(c[3]));
}

OSErr Gestalt(OSType selector, SInt32* response);

CFStringRef CSCopyUserName(Boolean useShortName);
CFStringRef CSCopyMachineName();

UInt32 MPProcessors();
SInt16 CurrentProcessorSpeed();
SInt16 MinimumProcessorSpeed();
SInt16 MaximumProcessorSpeed();

// Folder manager.
struct FSRef {
  UInt8 hidden[80];
};
enum : SInt16 { kOnAppropriateDisk = -32767 };
enum : OSType { kFrameworksFolderType = 0x6672616D };  // 'fram'
enum : Boolean { kCreateFolder = 1, kDontCreateFolder = 0 };
OSErr FSFindFolder(SInt16 domain, OSType folderType, Boolean createFolder, FSRef* folder);
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* folder);
