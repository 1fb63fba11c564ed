// The user's names, the computer's name, the host name and the domain name.
#include "host/process_state.h"

uint32_t gMoreCSSystemVersion = 0;
