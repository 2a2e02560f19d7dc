// Kit paths: "B:/logs/x.txt", "/x" (current drive), "x" or "../x" (current folder), with '/' or
// '\' between names. A path is resolved by its text alone into a drive and a list of checked
// names; ".." is taken out on the way and may not climb above the volume's root. As on FAT, a
// name's trailing dots and spaces are dropped, and a name made of them alone ("...", ". ") is
// refused.
#pragma once

#include <array>
#include <string>

#include "fat_api.h"
#include "fat_host.h"

namespace sim::fs {

struct KitPath {
    int drive = 0;
    host::Path names;   // empty: the volume's root
};

// The calling thread's view that relative paths start from.
struct View {
    int drive = 0;
    std::array<host::Path, F_MAXDRIVES> cwd;
};

// F_NO_ERROR, or why the text names no path: F_ERR_NULLPOINTER, F_ERR_NAMETOOLONG,
// F_ERR_INVALIDDRIVE, F_ERR_INVALIDNAME, F_ERR_ACCESSDENIED (".." above the root).
// With `wildcards`, the last name may hold '*' and '?'.
unsigned char resolve_path(const char* text, const View& view, KitPath& out, bool wildcards = false);

// "X:/a/b" (or "X:/" for the root).
std::string path_text(const KitPath& path);

// The path lies inside (or is) `folder`, names compared without regard to case.
bool path_within(const KitPath& path, const KitPath& folder);

// DOS-style match without regard to case: '*' any run, '?' one character, "*.*" everything.
bool name_matches(const std::string& pattern, const std::string& name);

bool same_name(const std::string& a, const std::string& b);

}  // namespace sim::fs
