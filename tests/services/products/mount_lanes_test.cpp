// The lane of a folder held open is the lane of the mount it was opened
// through, as the mount table lists it: the same lane its path names and its
// routes wait in, even on a file system whose files tell another device than
// the table does (a btrfs subvolume, as a distribution's /home often is).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "os/child_process.hpp"
#include "os/mount_table.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/products/folders/folder_devices.hpp"
#include "support/own_mounts.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::in_own_mount_namespace;
using qorva::testing::mount_image;
using qorva::testing::TempDir;

// A btrfs file system in a sparse file; false when it cannot be made here.
bool make_btrfs_image(const fs::path& image) {
    const int file = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return false;
    const bool sized = ::ftruncate(file, 128LL << 20) == 0;  // above btrfs's least size
    ::close(file);
    if (!sized) return false;
    try {
        process::Options options;
        options.argv = {"mkfs.btrfs", "-q", image.string()};
        options.timeout = std::chrono::seconds(60);
        return process::run(std::move(options)).exit.ok();
    } catch (...) {
        return false;
    }
}

bool make_subvolume(const fs::path& parent, const char* name) {
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    btrfs_ioctl_vol_args args{};
    std::strncpy(args.name, name, sizeof args.name - 1);
    const bool made = ::ioctl(folder, BTRFS_IOC_SUBVOL_CREATE, &args) == 0;
    ::close(folder);
    return made;
}

// A folder in a btrfs subvolume, opened by its path and through a bind mount
// of it: its descriptor's lane is its path's, which is the table's device,
// not the device its files tell; and a product whose folder a worker opened
// there stays in the lane of the other products on it.
TEST(MountLanes, AnOpenFolderIsInTheLaneOfTheMountItWasOpenedThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    const fs::path image = dir / "disk.img";
    if (!make_btrfs_image(image)) GTEST_SKIP() << "no btrfs file system can be made here (mkfs.btrfs)";
    const fs::path disk = dir / "disk";
    const fs::path bound = dir / "bound";
    fs::create_directories(disk);
    fs::create_directories(bound);
    const int status = in_own_mount_namespace([&] {
        if (!mount_image(image, disk, "btrfs")) return 12;
        if (!make_subvolume(disk, "home")) return 13;
        const fs::path docs = disk / "home/docs";
        std::error_code ec;
        fs::create_directories(docs, ec);
        if (ec) return 14;
        if (::mount(docs.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) return 14;

        const auto table = MountTable::read();
        const auto* mount = table.mount_of(docs);
        if (mount == nullptr || mount->type != "btrfs") return 20;
        const std::string lane = file_system_lane_key(mount->major, mount->minor);
        struct stat own {};
        if (::stat(docs.c_str(), &own) != 0) return 20;
        // The case this test is for: the files tell another device.
        if (makedev(mount->major, mount->minor) == own.st_dev) return 13;

        FolderDevices devices;
        for (const fs::path& path : {docs, bound}) {
            const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return 20;
            const auto by_descriptor = folder_lane_key(fd);
            ::close(fd);
            if (by_descriptor != lane) return path == docs ? 21 : 22;
            if (folder_lane_key(path) != lane) return 23;
            if (devices.lane_of_path(path) != lane) return 24;
        }
        // Two products on the subvolume, one of whose docs folders a worker
        // opened (as the preview tells what it opened): one lane still.
        fs::create_directories(disk / "home/other/docs", ec);
        devices.remember(1, disk / "home", docs);
        devices.remember(2, disk / "home/other", disk / "home/other/docs");
        const int fd = ::open(docs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct statx opened {};
        if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &opened) != 0) return 20;
        ::close(fd);
        if ((opened.stx_mask & STATX_MNT_ID) == 0) return 20;
        devices.confirm(1, FolderDevices::Folder::docs, makedev(opened.stx_dev_major, opened.stx_dev_minor),
                        opened.stx_mnt_id);
        if (devices.lane(1, FolderDevices::Folder::docs) != lane) return 25;
        if (devices.lane(2, FolderDevices::Folder::docs) != lane) return 25;
        return 0;
    });
    if (status >= 10 && status <= 13) GTEST_SKIP() << "no btrfs subvolume with a device of its own here: " << status;
    EXPECT_EQ(status, 0) << "14: not laid out, 20: not looked at, 21: the open folder's lane is not its mount's, "
                            "22: the same through a bind mount, 23: its path's lane, 24: its routes' lane, "
                            "25: the routes' lane of a product whose folder a worker opened";
}

}  // namespace
}  // namespace qorva
