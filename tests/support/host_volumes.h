// A file system for tests behind the descriptor layer: volumes A:, B: and D: as folders of a
// temporary host folder, paths confined to their volume, one current folder for the program.
#pragma once

#include <string>

namespace host_volumes {

// Makes the folders and registers the file system; returns the host folder that holds them.
std::string mount();
// The host path of a volume path such as "B:/x.txt".
std::string host_path(const std::string& volume_path);

}  // namespace host_volumes
