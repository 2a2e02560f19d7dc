/*
 * Turns path text into a drive and a list of checked names, writes such a path back as text, and
 * compares paths and names byte by byte without regard to case. resolve_path works on the text and
 * the given view alone and never asks a volume, so a path it accepts need not exist. It fills its
 * result as it goes, so after a refusal the result may hold part of a path.
 */
#include "fat_path.h"

#include <cctype>
#include <cstring>

namespace sim::fs {
namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

// Characters a FAT long name may not hold (besides the separators).
bool forbidden(unsigned char c, bool wildcards) {
    if (c < 0x20 || c == 0x7F) return true;
    if (c == '*' || c == '?') return !wildcards;
    // strchr would also find the closing null of its list, but a zero byte has already been
    // refused as a control character.
    return std::strchr("\":<>|", c) != nullptr;
}

// The cast is needed because tolower is undefined for negative values, which a plain char above
// 0x7F can have.
char fold(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

unsigned char resolve_path(const char* text, const View& view, KitPath& out, bool wildcards) {
    if (!text) return F_ERR_NULLPOINTER;
    size_t len = ::strnlen(text, F_MAXPATH + 1);
    if (len > F_MAXPATH) return F_ERR_NAMETOOLONG;
    if (len == 0) return F_ERR_INVALIDNAME;

    const char* p = text;
    out.drive = view.drive;
    if (len >= 2 && p[1] == ':') {
        char letter = char(std::toupper(static_cast<unsigned char>(p[0])));
        if (letter < 'A' || letter >= 'A' + F_MAXDRIVES) return F_ERR_INVALIDDRIVE;
        out.drive = letter - 'A';
        p += 2;
    }
    // Without a leading separator the path starts in the folder kept for its own drive, so "B:x"
    // begins at the view's folder on B: even when the current drive is A:.
    if (separator(*p))
        out.names.clear();
    else
        out.names = view.cwd[out.drive];

    // The running length of the path as path_text would write it, one separator before each name:
    // "B:/logs/x.txt" counts 2 + 5 + 6 = 13. A short relative text can thus still be too long once
    // the current folder is added.
    size_t total = 2;   // "X:"
    for (const std::string& name : out.names) total += 1 + name.size();
    while (*p) {
        while (separator(*p)) ++p;
        const char* start = p;
        while (*p && !separator(*p)) ++p;
        std::string name(start, size_t(p - start));
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (out.names.empty()) return F_ERR_ACCESSDENIED;
            total -= 1 + out.names.back().size();
            out.names.pop_back();
            continue;
        }
        const bool last = *p == 0 || p[std::strspn(p, "/\\")] == 0;
        // FAT drops a name's trailing dots and spaces ("name." is "name"); a name of nothing
        // else is none. A search pattern keeps its last name as given.
        if (!(wildcards && last)) {
            // For a name of only dots and spaces find_last_not_of gives npos, and npos + 1 is 0,
            // so the whole name is erased and then refused.
            name.erase(name.find_last_not_of(". ") + 1);
            if (name.empty()) return F_ERR_INVALIDNAME;
        }
        if (name.size() > F_MAXNAME) return F_ERR_NAMETOOLONG;
        for (char c : name)
            if (forbidden(static_cast<unsigned char>(c), wildcards && last)) return F_ERR_INVALIDNAME;
        total += 1 + name.size();
        if (total > F_MAXPATH) return F_ERR_NAMETOOLONG;
        out.names.push_back(std::move(name));
    }
    return F_NO_ERROR;
}

std::string path_text(const KitPath& path) {
    std::string text{char('A' + path.drive), ':'};
    for (const std::string& name : path.names) text += "/" + name;
    if (path.names.empty()) text += "/";
    return text;
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool path_within(const KitPath& path, const KitPath& folder) {
    if (path.drive != folder.drive || path.names.size() < folder.names.size()) return false;
    for (size_t i = 0; i < folder.names.size(); ++i)
        if (!same_name(path.names[i], folder.names[i])) return false;
    return true;
}

bool name_matches(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*" || pattern == "*") return true;
    // Iterative glob with one back-track point for the last '*'.
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            // On a mismatch the last '*' takes one more character and matching restarts behind it.
            // With "*.txt" and "a.b.txt", the first dot matches but 'b' is not 't', so the star
            // grows until it covers "a.b".
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace sim::fs
