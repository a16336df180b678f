#include "driver/output/overlay_layers.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "driver/resources/mount_table.hpp"
#include "driver/resources/proc_stats.hpp"

namespace quorvane {
namespace {

// Overlays whose folders lie on overlays are followed this deep; deeper, the file of the last
// overlay followed stands for the rest.
constexpr int MAX_NESTING = 8;

// Undoes the overlay's own escapes in a folder option: a backslash takes the next character as
// it is ("\:" for a colon in a lower folder's name, "\\" for a backslash).
std::string backslash_unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Appends the folders of a "lowerdir=" value: separated by colons, a backslash taking the next
// character as it is. The folders after "::" only hold the data of other layers' files, never a
// name, and are left out.
void add_lower_folders(std::string_view value, std::vector<std::string>& lowers) {
    if (value.empty()) return;
    std::string folder;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            folder += value[++i];
        } else if (value[i] != ':') {
            folder += value[i];
        } else {
            lowers.push_back(std::exchange(folder, {}));
            if (i + 1 < value.size() && value[i + 1] == ':') return;
        }
    }
    lowers.push_back(std::move(folder));
}

// The overlay mounted on one mountinfo line; absent for other file systems.
std::optional<OverlayLayers> overlay_of_line(std::string_view line) {
    std::optional<MountLine> line_mount = parse_mount_line(line);
    if (!line_mount || line_mount->fs_type != "overlay") return std::nullopt;
    std::string_view options = line_mount->super_options;
    OverlayLayers mount;
    mount.mount_point = std::move(line_mount->mount_point);
    mount.root = std::move(line_mount->root);
    while (!options.empty()) {
        const std::string_view option = take_until(options, ',');
        if (option.starts_with("upperdir=")) {
            mount.upper = backslash_unescaped(octal_unescaped(option.substr(9)));
        } else if (option.starts_with("lowerdir=")) {
            add_lower_folders(octal_unescaped(option.substr(9)), mount.lowers);
        } else if (option.starts_with("lowerdir+=")) {
            // Given one at a time, the folders need no escapes of the overlay's own.
            mount.lowers.push_back(octal_unescaped(option.substr(10)));
        }
    }
    return mount;
}

bool on_overlay(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == OVERLAYFS_SUPER_MAGIC;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether `path` lies in the folder `folder` or is it (both absolute, resolved).
bool holds(std::string_view folder, std::string_view path) {
    if (folder == "/") return path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The overlay mount that `path` lies in: the longest mount point holding it and, of equal ones,
// the later mount.
const OverlayLayers* mount_of(const std::vector<OverlayLayers>& mounts, std::string_view path) {
    const OverlayLayers* found = nullptr;
    for (const OverlayLayers& mount : mounts) {
        if (holds(mount.mount_point, path) && (found == nullptr || mount.mount_point.size() >= found->mount_point.size())) {
            found = &mount;
        }
    }
    return found;
}

// Folders named relative to some working folder, or not at all, cannot be found from here.
bool folders_named(const OverlayLayers& mount) {
    const auto absolute = [](const std::string& folder) { return folder.starts_with('/'); };
    return !mount.lowers.empty() && std::all_of(mount.lowers.begin(), mount.lowers.end(), absolute) &&
           (mount.upper.empty() || absolute(mount.upper)) && absolute(mount.root);
}

enum class Presence { here, absent, unknown };

// Whether a layer holds `path`: a missing name or folder says it does not, any other failure
// (a folder that may not be searched) says nothing.
Presence presence(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) == 0) return Presence::here;
    return errno == ENOENT || errno == ENOTDIR ? Presence::absent : Presence::unknown;
}

// The merged folder shows a layer's file with its own type, permissions, size and change time.
bool agrees(const struct stat& view, const struct stat& layer) {
    return view.st_mode == layer.st_mode && view.st_size == layer.st_size &&
           view.st_ctim.tv_sec == layer.st_ctim.tv_sec && view.st_ctim.tv_nsec == layer.st_ctim.tv_nsec;
}

LayerFile layer_file_at(const std::vector<OverlayLayers>& mounts, const std::string& path, const struct stat& view,
                        LayerUse use, int depth) {
    const OverlayLayers* mount = mount_of(mounts, path);
    if (mount == nullptr || !folders_named(*mount)) return {};
    std::string place = mount->root == "/" ? std::string() : mount->root;
    place += std::string_view(path).substr(mount->mount_point == "/" ? 0 : mount->mount_point.size());

    struct stat st {};
    std::string found;
    bool in_upper = false;
    if (!mount->upper.empty()) {
        // An upper folder out of sight would seem to lack every name.
        if (!is_folder(mount->upper)) return {};
        found = mount->upper + place;
        const Presence p = presence(found, st);
        if (p == Presence::unknown) return {};
        in_upper = p == Presence::here;
    }
    if (!in_upper) {
        found.clear();
        for (const std::string& lower : mount->lowers) {
            std::string candidate = lower + place;
            const Presence p = presence(candidate, st);
            if (p == Presence::unknown) return {};
            if (p == Presence::here) {
                found = std::move(candidate);
                break;
            }
        }
        if (found.empty()) return {};
    }
    if (!agrees(view, st)) return {};
    // Writing copies the file up into a new one of the upper folder; the lower file stays as it is.
    if (use == LayerUse::write && !in_upper) return {.seen = true, .file = std::nullopt};
    if (depth < MAX_NESTING && on_overlay(found)) {
        char resolved[PATH_MAX];
        if (::realpath(found.c_str(), resolved) != nullptr) {
            LayerFile inner = layer_file_at(mounts, resolved, st, use, depth + 1);
            if (inner.seen) return inner;
        }
    }
    return {.seen = true, .file = FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

}  // namespace

std::vector<OverlayLayers> parse_overlay_mounts(std::string_view mountinfo) {
    std::vector<OverlayLayers> mounts;
    while (!mountinfo.empty()) {
        if (std::optional<OverlayLayers> mount = overlay_of_line(take_until(mountinfo, '\n'))) {
            mounts.push_back(std::move(*mount));
        }
    }
    return mounts;
}

const std::vector<OverlayLayers>& overlay_mounts(OverlayMounts& mounts) {
    if (!mounts.list) mounts.list = parse_overlay_mounts(read_proc_file("/proc/self/mountinfo").value_or(""));
    return *mounts.list;
}

LayerFile layer_file(const std::vector<OverlayLayers>& mounts, const std::string& path, const struct stat& view,
                     LayerUse use) {
    return layer_file_at(mounts, path, view, use, 0);
}

}  // namespace quorvane
