#pragma once

#include <string>
#include <vector>

// One run of the program, from the banner to the final pause: check the file
// named on the command line, show its control variable ID, ask for a new one
// and write it back.
namespace PatchRun {

// `arguments` are the command-line arguments after the program name. Returns
// the exit status, which is 0 on every path.
int execute(const std::vector<std::string>& arguments);

}  // namespace PatchRun
