// Stand-ins for the settings dialog's module, which the loader must refuse
// before it calls anything of them: their entry points end the process.
//   TAVRIN_STAND_IN_OTHER_BUILD  a module of another build
//   TAVRIN_STAND_IN_NO_BUILD     a module from before builds had identities
//   TAVRIN_STAND_IN_NO_ENTRY     a module of this build without an entry point

#include "tavrin_windows/config_dialog_build.hpp"

#include <cstdlib>

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(TAVRIN_STAND_IN_OTHER_BUILD)
STAND_IN_EXPORT const char tavrin_config_dialog_build[] =
    "0000000000000000000000000000000000000000000000000000000000000000";
#elif defined(TAVRIN_STAND_IN_NO_ENTRY)
STAND_IN_EXPORT const char tavrin_config_dialog_build[] = TAVRIN_CONFIG_DIALOG_BUILD;
#endif

#if defined(TAVRIN_STAND_IN_OTHER_BUILD) || defined(TAVRIN_STAND_IN_NO_BUILD)
STAND_IN_EXPORT const void* tavrin_config_dialog_module(const void*) { std::abort(); }
#endif
