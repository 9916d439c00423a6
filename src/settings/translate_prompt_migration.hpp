#pragma once
#include <string>
#include <vector>

namespace nimbrel::settings {

struct Settings;

// The four prompts earlier versions stored as their default.
const std::vector<std::string>& legacy_translate_prompts();

// Replaces a stored legacy default prompt (compared with line ends normalised to LF) by the
// current default; any other prompt stays exactly as stored.
void migrate_translate_prompt(Settings& settings);

}  // namespace nimbrel::settings
