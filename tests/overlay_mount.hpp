#pragma once
// An overlay mounted for the length of a test, to reach one file through two views: a file of
// the upper folder is also seen through the merged folder, on another device. Mounting needs
// root and a kernel with overlay support; where either is missing, `failure` says so and the
// test skips.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e_util.hpp"

namespace quorvane::e2e {

// The folders lower, upper, work and merged in a temporary directory, merged mounted as the
// overlay of upper on lower; unmounted before the directory is removed.
struct OverlayMount : TempDir {
    std::string failure;  // why nothing is mounted; empty when the overlay is mounted

    OverlayMount() {
        for (const char* folder : {"lower", "upper", "work", "merged"}) {
            std::filesystem::create_directory(path / folder);
        }
        if (::geteuid() != 0) {
            failure = "mounting an overlay needs root";
            return;
        }
        const std::string options =
            "lowerdir=" + file("lower") + ",upperdir=" + file("upper") + ",workdir=" + file("work");
        if (::mount("overlay", file("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
            failure = std::string("no overlay can be mounted here: ") + std::strerror(errno);
        }
    }
    OverlayMount(const OverlayMount&) = delete;
    OverlayMount& operator=(const OverlayMount&) = delete;
    ~OverlayMount() {
        if (!failure.empty()) return;
        // A file still open below the mount point keeps it busy: detach it then, so that removing
        // the directory never walks through the overlay.
        if (::umount2(file("merged").c_str(), 0) != 0) ::umount2(file("merged").c_str(), MNT_DETACH);
    }
};

// A file of the upper folder named through one view as the input and through the other as an
// output, both ways round.
struct OverlayViews {
    const char* input;   // the folder the input is named in
    const char* output;  // the folder the output prefix lies in
};
inline constexpr OverlayViews OVERLAY_VIEW_PAIRS[] = {{"merged", "upper"}, {"upper", "merged"}};

}  // namespace quorvane::e2e
