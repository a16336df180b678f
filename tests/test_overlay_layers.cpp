#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/output/overlay_layers.hpp"
#include "e2e_util.hpp"

namespace quorvane {
namespace {

// The overlay lines of a mount table, whatever else it holds: optional fields before the "-",
// octal escapes in mount points and options, the overlay's own "\:" inside a lower folder (as
// given, and with its backslash written "\134"), data-only folders after "::", folders given
// one at a time ("lowerdir+="), a bind mount of a subfolder and an overlay without an upper
// folder. FUSE overlays are other file systems.
TEST(OverlayLayers, ParsesTheOverlaysOfAMountTable) {
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "48 22 0:41 / /tmp/ov/merged rw,relatime - overlay overlay "
        "rw,lowerdir=/tmp/ov/lower,upperdir=/tmp/ov/upper,workdir=/tmp/ov/work,uuid=on\n"
        "60 22 0:50 / /srv/my\\040data rw shared:5 master:2 - overlay overlay "
        "rw,lowerdir=/l/one:/l/t\\134:wo:/l/f\\:our:/l/five\\054x::/data,upperdir=/u/with\\040space,workdir=/w\n"
        "61 22 0:50 /sub /mnt/bind rw - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w\n"
        "62 22 0:51 / /mnt/new rw - overlay overlay rw,lowerdir+=/a:b,lowerdir+=/c,datadir+=/d,upperdir=/u2,workdir=/w2\n"
        "63 22 0:52 / /mnt/ro ro - overlay none ro,lowerdir=/x:/y\n"
        "70 22 0:60 / /mnt/fuse rw - fuse.fuse-overlayfs fuse-overlayfs rw,user_id=0,group_id=0\n";
    const std::vector<OverlayLayers> expected = {
        {"/tmp/ov/merged", "/", "/tmp/ov/upper", {"/tmp/ov/lower"}},
        {"/srv/my data", "/", "/u/with space", {"/l/one", "/l/t:wo", "/l/f:our", "/l/five,x"}},
        {"/mnt/bind", "/sub", "/u", {"/l"}},
        {"/mnt/new", "/", "/u2", {"/a:b", "/c"}},
        {"/mnt/ro", "/", "", {"/x", "/y"}},
    };
    const std::vector<OverlayLayers> mounts = parse_overlay_mounts(mountinfo);
    ASSERT_EQ(mounts.size(), expected.size());
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        SCOPED_TRACE(expected[i].mount_point);
        EXPECT_EQ(mounts[i].mount_point, expected[i].mount_point);
        EXPECT_EQ(mounts[i].root, expected[i].root);
        EXPECT_EQ(mounts[i].upper, expected[i].upper);
        EXPECT_EQ(mounts[i].lowers, expected[i].lowers);
    }
    // A line without the separator names no file system.
    EXPECT_TRUE(parse_overlay_mounts("48 22 0:41 / /m rw overlay overlay lowerdir=/l\n\n").empty());
}

FileKey key_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Which folder's file a name of the merged folder reaches, worked out from a mount table over
// plain folders (the merged view is stood in for by the status of the file it shows): the upper
// folder first, then the lower folders in order; writing a name only a lower folder has makes a
// new file. Folders that cannot be seen, or that hold another file than the view shows, are not
// taken for the overlay's.
TEST(OverlayLayers, FindsTheFileBehindAName) {
    e2e::TempDir dir;
    for (const char* folder : {"upper", "upper/sub", "lower1", "lower2", "lower2/deep"}) {
        std::filesystem::create_directory(dir.path / folder);
    }
    // Each file holds its own name: files of one name in two folders differ in size.
    for (const char* name : {"upper/both", "lower1/both", "lower1/first", "lower2/first", "lower2/deep/only",
                             "upper/sub/f"}) {
        e2e::write_file(dir.file(name), name);
    }
    const std::vector<OverlayLayers> mounts = {
        {dir.file("merged"), "/", dir.file("upper"), {dir.file("lower1"), dir.file("lower2")}},
        {dir.file("bind"), "/sub", dir.file("upper"), {dir.file("lower1")}},
        {dir.file("gone"), "/", dir.file("nowhere"), {dir.file("lower1")}},
        {dir.file("relative"), "/", "upper", {dir.file("lower1")}},
    };
    const std::optional<std::string> unseen;  // the folders are not taken for the overlay's
    const std::string copied_up;               // writing makes a new file
    const struct {
        const char* name;
        const char* path;   // of the name, in the temporary folder
        LayerUse use;
        const char* shown;  // the file whose status the merged view shows
        std::optional<std::string> file;
    } cases[] = {
        {"the upper file hides the lower one", "merged/both", LayerUse::read, "upper/both", "upper/both"},
        {"writing an upper file", "merged/both", LayerUse::write, "upper/both", "upper/both"},
        {"the first lower folder that has the name", "merged/first", LayerUse::read, "lower1/first", "lower1/first"},
        {"writing a lower file copies it up", "merged/first", LayerUse::write, "lower1/first", copied_up},
        {"a name deep in the last lower folder", "merged/deep/only", LayerUse::read, "lower2/deep/only",
         "lower2/deep/only"},
        {"a bind mount of a subfolder", "bind/f", LayerUse::read, "upper/sub/f", "upper/sub/f"},
        {"a view of another file", "merged/both", LayerUse::read, "lower1/both", unseen},
        {"a name in no folder", "merged/none", LayerUse::read, "upper/both", unseen},
        {"an upper folder out of sight", "gone/first", LayerUse::read, "lower1/first", unseen},
        {"folders named relative to another working folder", "relative/both", LayerUse::read, "upper/both", unseen},
        {"no overlay mount holds the name", "elsewhere/both", LayerUse::read, "upper/both", unseen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat view {};
        ASSERT_EQ(::stat(dir.file(c.shown).c_str(), &view), 0);
        const LayerFile found = layer_file(mounts, dir.file(c.path), view, c.use);
        EXPECT_EQ(found.seen, c.file.has_value());
        if (!c.file || c.file->empty()) {
            EXPECT_FALSE(found.file);
        } else {
            EXPECT_TRUE(found.file == key_of(dir.file(*c.file)));
        }
    }
}

}  // namespace
}  // namespace quorvane
