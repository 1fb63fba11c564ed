// A plug-in that starts but registers no module, for the CLI's error path.
#include "host/REALplugin.h"

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver) {}
