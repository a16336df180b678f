#pragma once
// An overlay mounted for the length of a test, to reach one file through two views: a file of
// the upper folder is also seen through the merged folder, on another device, and a file of the
// lower folder is copied up into the upper one when it is first changed through the merged
// folder. Mounting needs root and a kernel with overlay support; where either is missing,
// `failure` says so and the test skips.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.hpp"

namespace quorvane::e2e {

// The folders lower, upper, work and merged in a temporary directory, merged mounted as the
// overlay of upper on lower; with a second view, also merged2, the overlay of upper2 on the same
// lower folder. Unmounted before the directory is removed.
struct OverlayMount : TempDir {
    std::string failure;          // why nothing is mounted; empty when the overlay is mounted
    std::vector<std::string> mounted;  // the merged folders mounted, to unmount

    // `lower_files` (name, content) are written into the lower folder before the mount: a lower
    // folder changed under a mounted overlay shows its changes as it pleases.
    explicit OverlayMount(const std::vector<std::pair<std::string, std::string>>& lower_files = {},
                          bool second_view = false) {
        for (const char* folder : {"lower", "upper", "work", "merged", "upper2", "work2", "merged2"}) {
            std::filesystem::create_directory(path / folder);
        }
        for (const auto& [name, content] : lower_files) write_file(file("lower/" + name), content);
        if (::geteuid() != 0) {
            failure = "mounting an overlay needs root";
            return;
        }
        for (const char* suffix : {"", "2"}) {
            if (*suffix != '\0' && !second_view) break;
            const std::string merged = file(std::string("merged") + suffix);
            const std::string options = "lowerdir=" + file("lower") + ",upperdir=" + file(std::string("upper") + suffix) +
                                        ",workdir=" + file(std::string("work") + suffix);
            if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
                failure = std::string("no overlay can be mounted here: ") + std::strerror(errno);
                return;
            }
            mounted.push_back(merged);
        }
    }
    OverlayMount(const OverlayMount&) = delete;
    OverlayMount& operator=(const OverlayMount&) = delete;
    ~OverlayMount() {
        // A file still open below the mount point keeps it busy: detach it then, so that removing
        // the directory never walks through the overlay.
        for (const std::string& merged : mounted) {
            if (::umount2(merged.c_str(), 0) != 0) ::umount2(merged.c_str(), MNT_DETACH);
        }
    }
};

// A file of the upper folder named through one view as the input and through the other as an
// output, both ways round.
struct OverlayViews {
    const char* input;   // the folder the input is named in
    const char* output;  // the folder the output prefix lies in
};
inline constexpr OverlayViews OVERLAY_VIEW_PAIRS[] = {{"merged", "upper"}, {"upper", "merged"}};

// How the file of the upper folder came there: made in it, or copied up from the lower folder
// by a change through the merged folder, after which the merged view keeps the lower file's
// inode number.
enum class UpperOrigin { made_in_upper, copied_up };
inline constexpr UpperOrigin UPPER_ORIGINS[] = {UpperOrigin::made_in_upper, UpperOrigin::copied_up};

}  // namespace quorvane::e2e
