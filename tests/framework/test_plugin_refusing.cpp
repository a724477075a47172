// The factory of a test plug-in library whose effect cannot be created, as
// when the allocation of the effect object fails.
#include "framework/core/plugin.h"

tamber::Plugin* tamber::createPlugin()
{
    return nullptr;
}
