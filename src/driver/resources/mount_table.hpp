#pragma once
// The lines of /proc/self/mountinfo, as the control-group and overlay look-ups read them.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// One mount: "ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE SOURCE
// SUPER_OPTIONS".
struct MountLine {
    std::string root;                // folder of the file system mounted there, escapes undone
    std::string mount_point;         // from this process's root, escapes undone
    std::string_view fs_type;        // within the line
    std::string_view super_options;  // within the line, comma-separated, escapes kept
};

// The mount of one line; absent when the line is malformed.
std::optional<MountLine> parse_mount_line(std::string_view line);

// Undoes the escapes with which mountinfo writes a space, tab, line end or backslash in a path,
// and a comma or equals sign in an option: a backslash and three octal digits ("\040").
std::string octal_unescaped(std::string_view text);

// The text up to the next `separator` (or the end), taken off the front of `text`.
std::string_view take_until(std::string_view& text, char separator);

}  // namespace quorvane
