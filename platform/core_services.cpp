// Gestalt, answered by the machine.
#include "CoreServices.h"
#include "machine.h"

OSErr Gestalt(OSType selector, SInt32* response) {
  if (!response) return gestaltUndefSelectorErr;
  return kvx::platform::machine().gestalt(selector, response);
}
