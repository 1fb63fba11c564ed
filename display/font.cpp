// The system font's name, from the Carbon framework loaded at first use.
#include "host/process_state.h"

CFBundleRef CarbonFramework = nullptr;
void* _GetSysFont = nullptr;
void* _GetFontName = nullptr;
