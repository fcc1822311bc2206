#pragma once

#include <string>
#include <vector>

// One run, from the banner to the final pause.
namespace PatchRun {

// `arguments` follow the program name. Returns the exit status, always 0.
int execute(const std::vector<std::string>& arguments);

}  // namespace PatchRun
