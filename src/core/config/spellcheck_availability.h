#pragma once
// Whether spell checking can run (its word-frequency table loaded).
#include <functional>

namespace zelo::config {

// True when the spell checker's word table is loaded. Never fails: a probe
// that throws counts as false. False until a probe is installed.
bool is_spellcheck_available();

// Installs the probe that answers is_spellcheck_available (the entry point
// installs the spell checker's dictionary check; tests install fakes). An
// empty function resets.
void set_spellcheck_availability_probe(std::function<bool()> probe);

}  // namespace zelo::config
