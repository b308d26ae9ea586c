// The module's one export, the host's way in.
#include "component/registration.h"

#if defined(_WIN32)
#define TESSIVANE_EXPORT __declspec(dllexport)
#else
#define TESSIVANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TESSIVANE_EXPORT tessivane::ComponentEntryTable* foobar2000_get_interface(void* first, void* module_instance)
{
    static_cast<void>(first);
    return tessivane::get_component_entry(module_instance);
}
