// The component as the host finds it: the component entry, the service list and its three
// services (component information, the DSP factory, the preferences page). All of it is
// static, built at module load; only DSP instances are made at run time.
//
// Threading: after load the list and the texts are only read. module_handle and
// module_file_name are written by the host's calls without a lock. Reference counts are
// interlocked.
#ifndef TESSIVANE_COMPONENT_REGISTRATION_H
#define TESSIVANE_COMPONENT_REGISTRATION_H

#include "abi/service_tables.h"

namespace tessivane {

// What the export does: records the module's instance handle and returns the entry.
ComponentEntryTable* get_component_entry(void* module_instance);

// The component entry (the same object on every call of the export).
ComponentEntryTable* component_entry();

// The module's instance handle as the host last passed it to the export; null until then.
void* module_handle();

// The copy of the text that the host last passed to set_module_file; "" until then.
const char* module_file_name();

extern const char component_version_text[];  // "ver 0.45"
extern const char component_about_text[];

}  // namespace tessivane

#endif
