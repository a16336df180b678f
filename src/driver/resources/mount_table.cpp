/*
 * Decodes single lines of the mount table: take_until peels blank-separated fields off a view,
 * octal_unescaped undoes path escapes, and parse_mount_line uses both to pick the root, mount
 * point, type and super options.
 */
#include "driver/resources/mount_table.hpp"

#include <algorithm>

namespace quorvane {
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string_view take_until(std::string_view& text, char separator) {
    // A missing separator gives npos; the min turns it into the size, so the whole rest becomes
    // the head.
    const std::size_t end = std::min(text.find(separator), text.size());
    const std::string_view head = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    return head;
}

std::string octal_unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte: "\040" gives 0*64 + 4*8 + 0
        // = 32.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            is_octal(text[i + 2]) && is_octal(text[i + 3])) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<MountLine> parse_mount_line(std::string_view line) {
    std::string_view fields[6];
    for (std::string_view& field : fields) field = take_until(line, ' ');
    // The optional fields end at a lone "-".
    while (!line.empty() && take_until(line, ' ') != "-") {
    }
    // Too few fields, or no lone "-", leaves nothing here.
    if (line.empty()) return std::nullopt;
    MountLine mount;
    mount.root = octal_unescaped(fields[3]);
    mount.mount_point = octal_unescaped(fields[4]);
    mount.fs_type = take_until(line, ' ');
    take_until(line, ' ');  // the source
    mount.super_options = take_until(line, ' ');
    return mount;
}

}  // namespace quorvane
