#pragma once
// Which file of an overlay's folders a name in its merged folder reaches. Reading the name reads
// the upper folder's file at the same place when there is one, else that of the first lower
// folder that has it; writing it writes the upper folder's file, copied up first when missing.
// The merged folder shows these files on a device of its own and, once copied up, with the lower
// file's inode number: what the name shows does not tell which file is behind it.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A file as the kernel tells files apart.
struct FileKey {
    std::uint64_t device = 0;  // st_dev
    std::uint64_t inode = 0;   // st_ino
    friend bool operator==(const FileKey&, const FileKey&) = default;
};

// The folders of one overlay mount as /proc/self/mountinfo names them, escapes undone.
struct OverlayLayers {
    std::string mount_point;          // where the merged folder is, from this process's root
    std::string root;                 // folder of the overlay mounted there: "/", or a subfolder for a bind mount
    std::string upper;                // upper folder; empty for an overlay without one (read-only)
    std::vector<std::string> lowers;  // lower folders, topmost first; data-only folders left out
};

// The overlay mounts of a mountinfo text, in its order (a later mount hides an earlier one on
// the same mount point).
std::vector<OverlayLayers> parse_overlay_mounts(std::string_view mountinfo);

// The overlay mounts of this process, read once from /proc/self/mountinfo when first needed;
// none when it cannot be read.
struct OverlayMounts {
    std::optional<std::vector<OverlayLayers>> list;  // absent until read
};
const std::vector<OverlayLayers>& overlay_mounts(OverlayMounts& mounts);

// Reading a name, as the input is read, or writing it, as an output is written.
enum class LayerUse { read, write };

// The file of an overlay's folders behind a name.
struct LayerFile {
    bool seen = false;            // the folders can be seen from here and hold the file the name shows
    std::optional<FileKey> file;  // the file reached by `use`; absent when writing makes a new file by
                                  // copying up, and when !seen
};

// The file behind `path` (absolute, symbolic links resolved), which lies on an overlay and whose
// status is `view`, for `use`. The folders count as seen only when the layer's file agrees with
// the view on type, permissions, size and change time: mount options that name folders of
// another mount namespace (a container's) or relative to another working folder reach nothing,
// or another file. A layer's file that lies on an overlay itself is followed into that one.
LayerFile layer_file(const std::vector<OverlayLayers>& mounts, const std::string& path, const struct stat& view,
                     LayerUse use);

}  // namespace quorvane
